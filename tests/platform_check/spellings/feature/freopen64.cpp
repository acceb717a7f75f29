// reports: freopen
// The large-file form at an address of its own in the C library, known by
// its name alone.
#include <cstdio>
FILE* f(FILE* stream) { return ::freopen64("reopened", "w", stream); }
