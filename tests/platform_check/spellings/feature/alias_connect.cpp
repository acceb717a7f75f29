// reports: connect
struct sockaddr;
// Declared by hand, so the C linkage must match the library's symbol.
extern "C" int __connect(int fd, const sockaddr* address, unsigned length);
int f(int fd, const sockaddr* to) { return __connect(fd, to, 16); }
