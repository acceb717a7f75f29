// reports: open
// The C library's other name of the call, declared by hand.
extern "C" int __open(const char* path, int flags, ...);
int f(const char* p) { return __open(p, 0); }
