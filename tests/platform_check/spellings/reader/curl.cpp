// reports: curl_easy_init,curl_easy_perform
// packages: libcurl
#include <curl/curl.h>
int f() { return curl_easy_perform(curl_easy_init()); }
