// reports: poll
#include <poll.h>
int f(pollfd* p) { return ::poll(p, 1, 100); }
