#pragma once
// A private folder for one test under the system's temporary folder, removed
// with everything in it when the test ends.
#include <filesystem>
#include <string_view>

namespace vontrel::testing {

class TempFolder {
 public:
  // A new folder named "<prefix>-<six random letters or digits>", readable
  // by this user only.
  // Throws std::filesystem::filesystem_error when none can be made: the test
  // then fails before it starts.
  explicit TempFolder(std::string_view prefix = "vontrel-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vontrel::testing
