// reports: getaddrinfo
#include <netdb.h>
// On success the caller owns the list and releases it with freeaddrinfo.
int f(const char* host, addrinfo** out) { return getaddrinfo(host, "80", nullptr, out); }
