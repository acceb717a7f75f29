// reports: sigaction
// The call's name under the C library's own prefix, at an address of its own.
struct sigaction;
extern "C" int __libc_sigaction(int signal, const struct sigaction* act, struct sigaction* old);
int f(const struct sigaction* act) { return __libc_sigaction(15, act, nullptr); }
