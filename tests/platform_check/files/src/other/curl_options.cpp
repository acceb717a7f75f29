// libcurl's options that only read the file they name, and the writing ones
// only named: CURLOPT_COOKIEJAR in a comment.
#include <curl/curl.h>
void f(CURL* curl, const char* authorities) {
  curl_easy_setopt(curl, CURLOPT_CAINFO, authorities);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  const char* message = "CURLOPT_COOKIEJAR is set in the platform layer";
  (void)message;
}
