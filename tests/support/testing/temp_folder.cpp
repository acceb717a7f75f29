#include "testing/temp_folder.hpp"

#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace vontrel::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
  const fs::path parent = fs::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Six letters or digits, as mkdtemp: paths below the folder stay short
  // enough for a local socket's address (108 bytes).
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // create_directory answers false for a name that already exists, so the
  // folder is ours alone even when another test picked the same name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, ' ');
    for (char& c : suffix) c = alphabet[pick(random)];
    fs::path candidate = parent / fmt::format("{}-{}", prefix, suffix);
    if (fs::create_directory(candidate)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
      path_ = std::move(candidate);
      return;
    }
  }
  throw fs::filesystem_error("no unused temporary folder name", parent, std::make_error_code(std::errc::file_exists));
}

TempFolder::~TempFolder() {
  // A test may leave a folder it made unwritable; its owner may still change
  // that, and must to empty it.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

}  // namespace vontrel::testing
