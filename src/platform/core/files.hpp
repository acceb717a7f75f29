#pragma once
// The headless operating-system layer, in the order a caller meets it.
// Open first: this file, then process.hpp and paths.hpp.
//   files (this file), whole_file, atomic_file, temp_files: descriptors,
//   whole reads with a limit, files written whole or not at all, private
//   temporary files
//   file_system_play: for tests, the calls a file system lacks (a name
//   swap, a no-replace rename, links, owners) and the flushes asked for
//   file_holders, owner_mark: who holds a file open, work claimed on disk
//   by a live process
//   paths, runtime_dir, download_dir, disk_space, environment, descriptors:
//   where the folders are, their free space, the environment, the
//   descriptors a started program inherits
//   process, process_list, program_lookup, dynamic_library,
//   associated_program: programs started, listed and found, libraries
//   loaded at run time, a file opened in the desktop's program for it
//   memory, processors, wall_clock, fonts, network_addresses: the
//   allocator, the usable processors, the calendar clock, the font
//   families, this computer's own addresses
//   host_lookup: a host's addresses looked up within a limit
//   tcp_keep_alive: keep-alives on the TCP connections a library opened to
//   one address and port, and a watch over its connect
//   tcp_reach: the first of a host's addresses to take a connection
//   request, tried staggered
//   process_end: the process ended at once, nothing torn down
//   serial_port, serial_port_names, serial_pty: serial ports by their
//   "COM<n>" names, and the pseudo-terminal a played device sits on
//   printing, cups_printing, fake_printing: the print spooler and its double
//   smart_card, fake_smart_card: the smart-card service and its double
//   service_host, service_manager, fake_service_host, fake_service_manager:
//   a background service's side and the desktop's side of the service
//   manager, and their doubles
// The headers say what a call does; linux/ holds the implementation. This
// library owns every call the program makes to the system outside the GUI
// (windows, web views and dialogs are platform/, sockets and timers
// platform/asio/); no other library calls the system itself, which
// scripts/check-platform-calls checks after the build. It must not link GTK
// or WebKit, nor know any library above shared: the most a caller accepts
// and the texts it shows come in as arguments.
//
// File descriptors: an owning handle, whole writes and reads, and flushes to
// stable storage. Errors are the system's own texts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "shared/error.hpp"

namespace vontrel::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes and reports a failure of the close itself.
  Result<void> close();

 private:
  int fd_ = -1;
};

// strerror text of an errno value.
std::string system_error_text(int error_number);
// The failure an errno value (or an error code of the system's) stands for:
// its text, and out_of_descriptors when the process or the system had no
// descriptor left.
Error system_failure(int error_number);
Error system_failure(const std::error_code& error);

Result<UniqueFd> open_for_reading(const std::filesystem::path& path);
// An existing file, for writing in place (neither created nor truncated).
Result<UniqueFd> open_for_writing(const std::filesystem::path& path);
// A file of a folder the program keeps, opened only as what it must be: a
// regular file with one name (no second hard link shares its bytes),
// reached without following a link and opened without waiting, so that a
// FIFO or a device put there is refused at once and never waited on (a
// device is not even opened). For writing, the file must also be this
// process's own, where the file system keeps owners, and writable by its
// owner. A refusal names the path and what lies there.
enum class PlainAccess { read, write };
Result<UniqueFd> open_plain_file(const std::filesystem::path& path, PlainAccess access);
// For tests: called by open_plain_file between its judgement of the name
// and its open, so that a test can put something else there meanwhile (a
// FIFO for the file it judged). Holds until the next call; none calls
// nothing, as outside tests.
using PlainOpenBetween = void (*)(const std::filesystem::path& path);
void play_between_plain_judgement_and_open(PlainOpenBetween between);
// A new file; fails (EEXIST) when the name is taken.
Result<UniqueFd> create_new_file(const std::filesystem::path& path);
// The same, readable and writable by the owner only (for secrets such as a
// private key).
Result<UniqueFd> create_new_owner_only_file(const std::filesystem::path& path);
// Created, or truncated when it exists.
Result<UniqueFd> create_or_truncate(const std::filesystem::path& path);
// The same, a new file readable and writable by the owner only (an
// existing one keeps its permissions).
Result<UniqueFd> create_or_truncate_owner_only(const std::filesystem::path& path);

Result<void> write_all(int fd, std::span<const std::uint8_t> data);
// Writes all of data from `offset` on; the file's position does not move.
Result<void> write_all_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset);
// Moves the file's position back to its start.
Result<void> rewind_file(int fd);
// Reads up to data.size() bytes; 0 at the end. With retry_interrupted an
// interrupted read is tried again, otherwise it is an error.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> data, bool retry_interrupted);
// Reads until data is full or the file ends (interrupted reads are tried
// again); the number of bytes read.
Result<std::size_t> read_full(int fd, std::span<std::uint8_t> data);
// The same from `offset`, leaving the file's position as it was.
Result<std::size_t> read_full_at(int fd, std::span<std::uint8_t> data, std::uint64_t offset);
// Flushes the file's data to stable storage.
Result<void> sync_file(int fd);
// Copies a file's bytes into a new file readable by the owner only (refused
// when `to` exists) and flushes the copy; a failed copy removes what it
// created.
Result<void> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);
// What the file system says of a name.
struct FileStatus {
  enum class Kind { regular, folder, link, other };
  Kind kind = Kind::other;
  std::uint64_t size = 0;
  // Two names of one file (hard links) have the same device and inode.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Last change of the bytes, and of the bytes or the name's entry (a copy
  // put back with its old times still gets a new one), in nanoseconds.
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  // When the file was made, in nanoseconds; 0 where the file system keeps
  // no such time. A file copied over another keeps the other's.
  std::int64_t born_ns = 0;
};
// The file a name leads to, through links; none when the name does not
// exist. Any other failure (no access, a file where a folder should be) is
// an error with the system's text, since the name may well exist.
Result<std::optional<FileStatus>> file_status(const std::filesystem::path& path);
// The open file itself, whatever names it has now.
Result<FileStatus> open_file_status(int fd);
// The name itself: a link is described, not followed.
Result<std::optional<FileStatus>> link_status(const std::filesystem::path& path);
// Removes a name (a file or a link, never a folder). A missing name is an
// error too ("No such file or directory").
Result<void> remove_file(const std::filesystem::path& path);

// Removes a folder and everything under it (links are removed, never
// followed); a missing name is no error. A failure is the system's text.
Result<void> remove_folder_tree(const std::filesystem::path& path);

// Whether this process may write into the name (a file or a folder): false
// for a read-only mount, missing permission or an immutable file; the error
// is any other failure, with the system's text.
Result<bool> may_write(const std::filesystem::path& path);

// A second name for a file (a hard link); fails (EEXIST) when `to` is taken.
Result<void> link_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A new folder; fails (EEXIST) when the name is taken, by a folder, a file or
// a link alike, so an existing name is never reused.
Result<void> create_new_folder(const std::filesystem::path& path);
// The same, open to the owner only (a private work folder).
Result<void> create_new_owner_only_folder(const std::filesystem::path& path);

// A folder and any of its parents that are missing, with the default
// permissions; an existing folder is fine, an existing name that is no
// folder is an error. The system's error code, empty on success: some of
// the callers' texts carry its number as well as its message.
std::error_code create_folders(const std::filesystem::path& path);

// Appends the bytes to the end of a file in one write, so that lines of
// concurrent writers stay whole; a missing file is created readable and
// writable by the owner only.
Result<void> append_to_owner_only_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Flushes a folder's entries (after a rename into it); failures are ignored,
// since the rename itself has happened.
void sync_folder(const std::filesystem::path& folder);

}  // namespace vontrel::platform
