#include "records/record.hpp"
int g(const char* a) { return record_value(a); }
