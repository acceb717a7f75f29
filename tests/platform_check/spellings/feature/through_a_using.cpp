// reports: rename
#include <cstdio>
namespace mine {
using ::rename;
}
// The using declaration makes this the global rename itself, not a wrapper.
int f(const char* a, const char* b) { return mine::rename(a, b); }
