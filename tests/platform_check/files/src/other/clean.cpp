// Not calls of the C library: getenv("HOME"), ::unlink(path), fopen(name), "/proc/self/status"
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
namespace vontrel::platform {
int open_for_reading(const char* path);
const char* environment_variable(const char*);
}  // namespace vontrel::platform
// Our own functions of the standard library's names.
namespace mine {
bool create_directories(const std::filesystem::path&);
std::filesystem::path current_path();
}  // namespace mine
int listed(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "sub")) count += entry.is_regular_file();
  std::ifstream in(folder / "a.txt", std::ios::binary);
  std::ifstream notes(folder / "procedures" / "proc.txt");
  // Read as it stands, never std::ifstream(p, std::ios::out):
  std::ifstream again;
  again.open(folder / "b.txt", std::ios::in | std::ios::binary);
  const std::string said = "std::ifstream log(p, std::ios::trunc)";
  const auto reading = std::ios::in | std::ios::binary;
  std::ifstream read_by_name(folder / "c.txt", reading);
  auto written = std::ios::out;
  std::ofstream* log = nullptr;
  (void)written;
  (void)log;
  (void)std::filesystem::last_write_time(folder / "a.txt");
  std::string line;
  std::getline(in, line);
  return count + static_cast<int>(line.size()) + std::filesystem::exists(folder.parent_path()) +
         mine::create_directories(mine::current_path());
}
class Child {
 public:
  void kill();
  bool open(int);
  int write(const char*);
};
int stat(int n) { return n * 2; }
int f(Child& child, Child* other, const std::filesystem::path& a, const std::filesystem::path& b) {
  child.kill();
  other->kill();
  child.open(1);
  other->write("text");
  std::filesystem::rename(a, b);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread([] {}).join();
  const std::string text = "call getenv(\"PATH\") and ::unlink(x) and /tmp/proc/ and proc/";
  std::fprintf(stderr, "%s\n", text.c_str());
  const char* raw = R"(std::system("ls"); kill(1, 9); "/proc/self")";
  return vontrel::platform::open_for_reading(raw) + stat(static_cast<int>(::getpid())) +
         (vontrel::platform::environment_variable("HOME") != nullptr);
}
