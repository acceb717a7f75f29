#pragma once
// A mark file by which a process claims work it leaves on disk while it
// runs (a staging folder, a restore's work folder, a recovery's files). The
// process holds a lock on the mark for as long as it lives; the system drops
// the lock when the process ends, however it ends, so another process tells
// an abandoned mark from a live one by trying the lock. A process id would
// not do: a killed process keeps its id until its parent collects it, and
// the id may pass to another process after that.
#include <filesystem>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::platform {

class OwnerMark {
 public:
  OwnerMark() = default;
  OwnerMark(OwnerMark&&) noexcept = default;
  OwnerMark& operator=(OwnerMark&&) noexcept = default;
  // Drops the lock and leaves the file, which then marks ended work.
  ~OwnerMark() = default;

  // Removes the file, then drops the lock.
  void remove();
  // Holds the lock until the process ends, for work that only a later
  // start may finish.
  void hold_until_exit();

 private:
  friend Result<OwnerMark> owner_mark_create(const std::filesystem::path& path);
  OwnerMark(UniqueFd file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  UniqueFd file_;
  std::filesystem::path path_;
};

// Creates the mark (the name must be new) and takes its lock; where the file
// system allows it the file appears under its name already locked. The lock
// is not handed to programs this process starts. Errors are the system's
// own texts.
Result<OwnerMark> owner_mark_create(const std::filesystem::path& path);

// Whether a running process, this one included, holds the mark at `path`.
// A missing mark, or one that cannot be opened, is held by nobody.
bool owner_mark_held(const std::filesystem::path& path);

}  // namespace vontrel::platform
