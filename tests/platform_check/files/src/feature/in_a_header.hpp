#include <unistd.h>
inline int empty_file(const char* p) { return ::truncate(p, 0); }
