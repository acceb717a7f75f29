// reports: close
#include <unistd.h>
template <class T>
int end(T fd) {
  // Instantiated by f with T as long, which the cast narrows to int.
  return close(static_cast<int>(fd));
}
int f(long fd) { return end(fd); }
