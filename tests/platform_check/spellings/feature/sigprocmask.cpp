// reports: pthread_sigmask
#include <csignal>
// SIG_BLOCK adds the set to the calling thread's mask, keeping what was blocked.
int f(const sigset_t* s) { return pthread_sigmask(SIG_BLOCK, s, nullptr); }
