// An input file stream opened to write, in each spelling.
#include <fstream>
#include <string>
void f(const std::string& name, std::ifstream& given) {
  std::ifstream emptied(name, std::ios::out | std::ios::trunc);
  std::wifstream appended(name, std::ios_base::in | std::ios_base::app);
  std::basic_ifstream<char> braced{name, std::ios::out};
  auto temporary = std::ifstream(name, std::ios::trunc);
  std::ifstream later;
  later.open(name, std::ios::in | std::ios::out);
  given.open(name, std::ios::out);
  const auto mode = std::ios::in | std::ios::out | std::ios::trunc;
  std::ifstream held(name, mode);
  std::ios_base::openmode kept{mode};
  later.open(name, kept);
  std::ifstream by_class(name, std::ifstream::in | std::fstream::trunc);
}
