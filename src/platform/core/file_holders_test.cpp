#include "platform/core/file_holders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vontrel::platform
