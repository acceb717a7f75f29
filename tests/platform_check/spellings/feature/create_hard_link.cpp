// reports: std::filesystem::create_hard_link
#include <filesystem>
using namespace std::filesystem;
// The second path becomes the new name of the first's file.
void f(const path& a, const path& b) { create_hard_link(a, b); }
