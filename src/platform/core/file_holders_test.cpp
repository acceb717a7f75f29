#include "platform/core/file_holders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/files.hpp"
#include "platform/core/process.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

using vontrel::testing::TempFolder;
using vontrel::testing::write_text;

TEST(FileHolders, ThisProcess) {
  TempFolder folder;
  const auto path = folder / "vontrel-0001.sqlite";
  write_text(path, "x");
  EXPECT_FALSE(this_process_holds_file(path));
  {
    auto held = open_for_reading(path);
    ASSERT_TRUE(held);
    EXPECT_TRUE(this_process_holds_file(path));
    // This process does not count as another.
    EXPECT_EQ(other_process_holding_file(path), std::nullopt);
  }
  EXPECT_FALSE(this_process_holds_file(path));
  EXPECT_FALSE(this_process_holds_file(folder / "missing"));
  EXPECT_EQ(other_process_holding_file(folder / "missing"), std::nullopt);
}

// A file this process holds is followed wherever its folder goes, and a
// removed one says so; a file no descriptor holds has no place.
TEST(FileHolders, WhereAnOpenFileIsNow) {
  TempFolder folder;
  const auto shop = folder / "shop";
  std::filesystem::create_directory(shop);
  const auto path = shop / "vontrel-0001.sqlite";
  write_text(path, "x");
  auto status = file_status(path);
  ASSERT_TRUE(status && *status);
  const std::uint64_t device = (*status)->device;
  const std::uint64_t inode = (*status)->inode;
  EXPECT_EQ(this_process_open_file_place(device, inode), std::nullopt);
  auto held = open_for_reading(path);
  ASSERT_TRUE(held);
  auto here = this_process_open_file_place(device, inode);
  ASSERT_TRUE(here);
  EXPECT_EQ(here->path, path);
  EXPECT_FALSE(here->removed);
  std::filesystem::rename(shop, folder / "moved away");
  auto moved = this_process_open_file_place(device, inode);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->path, folder / "moved away" / "vontrel-0001.sqlite");
  EXPECT_FALSE(moved->removed);
  std::filesystem::remove(folder / "moved away" / "vontrel-0001.sqlite");
  auto removed = this_process_open_file_place(device, inode);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->path, folder / "moved away" / "vontrel-0001.sqlite");
  EXPECT_TRUE(removed->removed);
}

TEST(FileHolders, AnotherProcess) {
  TempFolder folder;
  const auto path = folder / "vontrel-0001.sqlite";
  write_text(path, "x");
  EXPECT_EQ(other_process_holding_file(path), std::nullopt);

  // The child opens the file, says so and waits for its input to end.
  ProcessSpec process_spec{"/bin/sh", {"-c", "exec 3<\"$1\"; echo ready; cat >/dev/null", "sh", path.string()}};
  process_spec.input = Stream::pipe;
  process_spec.output = Stream::pipe;
  auto child = start_process(process_spec);
  ASSERT_TRUE(child) << child.error().message;
  char ready[6] = {};
  auto got = read_full(child->output_fd(), std::span(reinterpret_cast<std::uint8_t*>(ready), sizeof ready));
  ASSERT_TRUE(got && *got == sizeof ready);
  EXPECT_EQ(other_process_holding_file(path), std::optional<int>(child->id()));
  EXPECT_FALSE(this_process_holds_file(path));

  auto ended = child->finish();
  ASSERT_TRUE(ended);
  EXPECT_EQ(other_process_holding_file(path), std::nullopt);
}

// A byte-range lock as SQLite's connections hold one: this process's own
// does not count, another process's does while it holds it, and a file
// nobody locks (or that is missing) is not locked.
TEST(FileHolders, AnotherProcessesLock) {
  TempFolder folder;
  const auto path = folder / "vontrel-0001.sqlite-shm";
  write_text(path, std::string(256, 'x'));
  EXPECT_EQ(other_process_locks_file(path), std::optional<bool>(false));
  EXPECT_EQ(other_process_locks_file(folder / "missing"), std::optional<bool>(false));
  auto lock_byte = [](int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 128;
    lock.l_len = 1;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
  };
  {
    const int own = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(own, 0);
    ASSERT_TRUE(lock_byte(own));
    EXPECT_EQ(other_process_locks_file(path), std::optional<bool>(false));
    ::close(own);
  }

  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    char byte = fd >= 0 && lock_byte(fd) ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(finish[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const auto held = other_process_locks_file(path);
  (void)!::write(finish[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
  EXPECT_EQ(held, std::optional<bool>(true));
  EXPECT_EQ(other_process_locks_file(path), std::optional<bool>(false));
}

}  // namespace
}  // namespace vontrel::platform
