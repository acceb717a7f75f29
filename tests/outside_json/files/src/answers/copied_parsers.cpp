#include "vendor/parser.hpp"
#include "answers/generated/parser.hpp"
#include "codes/code.hpp"
#include "answers/own.hpp"
int f(const char* a) { return vendor_parse(a) + generated_parse(a) + code_value(a) + own_value(a); }
