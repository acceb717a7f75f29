// libcurl told to write the files it names, in each spelling.
#include <curl/curl.h>
void f(CURL* curl, const char* path) {
  curl_easy_setopt(curl, CURLOPT_COOKIEJAR, path);
  curl_easy_setopt(curl, CURLOPT_ALTSVC, path);
  curl_easy_setopt(curl, CURLOPT_HSTS, path);
  const CURLoption kept = CURLOPT_COOKIEJAR;
  curl_easy_setopt(curl, kept, path);
}
