// reports: curl_mime_filedata
// packages: libcurl
// A file named to libcurl, which opens it to send it.
#include <curl/curl.h>
CURLcode f(curl_mimepart* part, const char* path) { return curl_mime_filedata(part, path); }
