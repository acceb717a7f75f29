// reports: fopen
#include <cstdio>
bool f(const char* name) {
  // Mode rb creates nothing, so a missing file gives null.
  std::FILE* file = std::fopen(name, "rb");
  return file != nullptr;
}
