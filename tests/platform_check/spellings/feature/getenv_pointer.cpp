// reports: getenv
#include <cstdlib>
const char* f() {
  // Only the address of getenv is taken here; the call goes through the pointer.
  char* (*read_variable)(const char*) = &std::getenv;
  return read_variable("HOME");
}
