// reports: std::filesystem::temp_directory_path
#include <filesystem>
// Joining the name creates no file; a failed lookup of the folder throws.
std::filesystem::path f() { return std::filesystem::temp_directory_path() / "x"; }
