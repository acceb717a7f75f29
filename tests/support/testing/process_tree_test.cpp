// The processes a program started are found through their parents, every
// generation, parents first.
#include "testing/process_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/process.hpp"
#include "platform/core/process_list.hpp"
#include "testing/files.hpp"
#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::testing {
namespace {

using std::chrono::seconds;

// A shell that starts a child, which starts one of its own, and its own
// second child; each shell writes a line into `ready` once its children are
// started.
platform::ChildProcess start_tree(const std::filesystem::path& ready) {
  platform::ProcessSpec family;
  family.program = "/bin/sh";
  family.arguments = {"-c",
                      "sh -c 'sleep 600 & echo inner >> \"$0\"; wait' \"$0\" & sleep 600 & echo outer >> \"$0\"; wait",
                      ready.string()};
  auto started = platform::start_process(family);
  if (!started) throw std::runtime_error(started.error().message);
  wait_for_file(ready, "the shells", 2);
  return std::move(*started);
}

TEST(ProcessTree, TheDescendantsAreEveryGenerationParentsFirst) {
  const TempFolder folder{"vontrel-process-tree"};
  platform::ChildProcess shell = start_tree(folder / "ready");
  const std::vector<pid_t> below = descendants_of(shell.id());
  const std::vector<pid_t> children = children_of(shell.id());
  // Each runs until it is killed; then it has ended, a zombie that its
  // parent (or the system's first process) has yet to collect included.
  for (const pid_t pid : below) EXPECT_FALSE(wait_for_process_end(pid, std::chrono::milliseconds(0))) << pid;
  for (const pid_t pid : below) EXPECT_TRUE(platform::kill_process(pid)) << pid;
  for (const pid_t pid : below) EXPECT_TRUE(wait_for_process_end(pid, seconds(60))) << pid;
  (void)shell.finish();
  EXPECT_TRUE(descendants_of(shell.id()).empty());

  ASSERT_EQ(below.size(), 3u) << "the shell's two children and the inner shell's child";
  EXPECT_EQ(children.size(), 2u);
  for (const pid_t child : children) EXPECT_NE(std::find(below.begin(), below.end(), child), below.end()) << child;
  // The inner shell's child is a grandchild, listed after its parent.
  const auto grandchild = std::find_if(below.begin(), below.end(), [&](pid_t pid) {
    return std::find(children.begin(), children.end(), pid) == children.end();
  });
  EXPECT_EQ(grandchild, below.end() - 1);
}

}  // namespace
}  // namespace vontrel::testing
