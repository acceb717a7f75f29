// reports: dup2
#include <unistd.h>
int f(int a, int b) {
  // The lambda holds the only dup2 call, and f runs it at once.
  auto move = [](int from, int to) { return dup2(from, to); };
  return move(a, b);
}
