// reports: connect
#include <sys/socket.h>
// The length must be that of the address behind the pointer.
int f(int s, const sockaddr* a, socklen_t n) { return ::connect(s, a, n); }
