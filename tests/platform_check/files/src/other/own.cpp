// The room's own functions that the clean code calls.
#include <filesystem>
namespace mine {
bool create_directories(const std::filesystem::path&) { return false; }
std::filesystem::path current_path() { return {}; }
}  // namespace mine
class Child {
 public:
  void kill();
  bool open(int);
  int write(const char*);
};
void Child::kill() {}
bool Child::open(int) { return false; }
int Child::write(const char*) { return 0; }
