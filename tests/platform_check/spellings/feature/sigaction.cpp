// reports: sigaction
#include <csignal>
// The struct keyword is needed, as the function of that name hides the type.
int f(const struct sigaction* a) { return ::sigaction(SIGTERM, a, nullptr); }
