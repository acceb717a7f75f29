// reports: epoll_create1
#include <sys/epoll.h>
int f() { return epoll_create1(EPOLL_CLOEXEC); }
