// reports: truncate
#include "feature/in_a_header.hpp"
int f(const char* p) { return empty_file(p); }
