// reports: access
#include <unistd.h>
bool f(const char* p) { return ::access(p, X_OK) == 0; }
