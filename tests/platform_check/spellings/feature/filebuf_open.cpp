// reports: std::filebuf::open
#include <fstream>
bool f(const char* name) {
  std::filebuf buffer;
  // Null means the open failed; trunc empties a file that exists.
  return buffer.open(name, std::ios::out | std::ios::trunc) != nullptr;
}
