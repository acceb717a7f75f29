#include "localdb/pos_db_create.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/product_images.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/startup_migrations.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Moves `from` to `to` unless `to` exists.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link fails when the name exists.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

bool path_described(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Result<void> write_new_file_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path folder = database_folder_of(path);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const fs::path temporary =
      folder / fmt::format(".vontrel-new-{}-{}.sqlite", static_cast<long long>(getpid()), static_cast<long long>(nanos));
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail(errno_text(errno));
  auto discard = [&temporary] { ::unlink(temporary.c_str()); };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      discard();
      return fail(errno_text(code));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || fd.release_close() != 0) {
    int code = errno;
    discard();
    return fail(errno_text(code));
  }
  if (int code = rename_no_replace(temporary, path); code != 0) {
    discard();
    return fail(errno_text(code));
  }
  // The new name must survive a crash as well as the bytes.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<DatabaseFile> pos_db_init(std::string_view window_label, const std::optional<std::vector<std::uint8_t>>& initial_data,
                         const BlankTemplateReader& read_blank_template) {
  if (auto guarded = startup_migration_guard(window_label); !guarded) return std::unexpected(guarded.error());
  fs::path path;
  bool existed = false;
  bool wrote_template = false;
  {
    auto guard = lock_sqlite_connection();
    if (!guard) return std::unexpected(guard.error());
    if (auto ensured = pos_db_folder_ensure(); !ensured) return std::unexpected(ensured.error());
    path = pos_db_path();
    existed = path_described(path);
    if (!existed) {
      if (initial_data) {
        if (auto checked = sqlite_header_check(*initial_data); !checked) return std::unexpected(checked.error());
        if (auto done = write_new_file_atomically(path, *initial_data); !done)
          return fail(fmt::format("Failed to write initial SQLite database {}: {}", path_text(path),
                                  done.error().message));
      } else {
        auto blank = read_blank_template();
        if (!blank) return std::unexpected(blank.error());
        if (auto checked = sqlite_header_check(*blank); !checked) return std::unexpected(checked.error());
        if (auto done = write_new_file_atomically(path, *blank); !done)
          return fail(fmt::format("Failed to write blank SQLite to {}: {}", path_text(path), done.error().message));
        wrote_template = true;
      }
    }
    auto db = pos_db_open();
    if (!db) return std::unexpected(db.error());
    guard->store(std::move(*db));
  }
  if (wrote_template && !path_described(product_images_path(path))) product_image_storage_set();
  return DatabaseFile{path_text(path), existed};
}

Result<std::optional<std::string>> open_pos_db_once(const std::optional<std::string>& path, OpenFileDialog& dialog) {
  fs::path chosen;
  if (path && !shared::trim(*path).empty()) {
    chosen = fs::path(*path);
  } else {
    if (!dialog.main_window_available()) return fail("The main window is unavailable for database selection.");
    auto picked = dialog.choose_file("Open Vontrel Database (This Time Only)",
                                     {FileFilter{"SQLite database", {"sqlite", "db", "sqlite3"}}});
    if (!picked) return std::optional<std::string>();
    chosen = *picked;
  }
  const std::string text = path_text(chosen);
  std::error_code ec;
  if (!fs::is_regular_file(chosen, ec)) return fail(fmt::format("Database file not found: {}", text));
  {
    auto file = open_for_reading(chosen);
    if (!file) return fail(fmt::format("Failed to read {}: {}", text, file.error().message));
    std::array<std::uint8_t, sqlite_header_size> header{};
    auto got = read_full(file->get(), header);
    if (!got) return fail(fmt::format("Failed to read {}: {}", text, got.error().message));
    if (*got < header.size()) return fail(fmt::format("Failed to read {}: failed to fill whole buffer", text));
    if (auto checked = sqlite_header_check(header); !checked) return std::unexpected(checked.error());
  }
  auto guard = lock_sqlite_connection();
  if (!guard) return std::unexpected(guard.error());
  auto slot = pos_db_path_slot();
  if (!slot) return std::unexpected(slot.error());
  if (auto replaced = slot->replace(chosen); !replaced) return std::unexpected(replaced.error());
  auto db = pos_db_open();
  if (!db) return std::unexpected(db.error());
  guard->store(std::move(*db));
  return std::optional<std::string>(text);
}

DatabaseFileInfo pos_db_exists() {
  const fs::path path = pos_db_path();
  struct stat info {};
  std::uint64_t size = 0;
  if (::stat(path.c_str(), &info) == 0) size = static_cast<std::uint64_t>(info.st_size);
  const bool exists = path_described(path);
  return DatabaseFileInfo{path_text(path), exists, exists ? size : 0};
}

}  // namespace vontrel::localdb
