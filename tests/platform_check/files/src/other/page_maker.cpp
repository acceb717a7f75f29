/*
 * Writes a short text to the file its first argument names, returning 0 unless the stream reports
 * failure.
 */
#include <fstream>
int main(int, char** argv) {
  std::ofstream out(argv[1]);
  return !(out << "page");
}
