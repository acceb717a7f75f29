// reports: std::ofstream
#include <fstream>
bool f(const char* name) {
  // Touches no file yet; the later open creates or truncates it.
  std::ofstream out;
  out.open(name);
  return out.is_open();
}
