// A child started through the platform layer holds only its three standard
// streams, whatever this process holds: the Firebird client opens files
// without close-on-exec, and so does this test on purpose. Both ways a
// child starts are covered (with and without ending with this process).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "accounting/access/connection.hpp"
#include "firebird/firebird_test_database.hpp"
#include "platform/core/process.hpp"

namespace vontrel::accounting {
namespace {

using testing::FirebirdTestDatabase;

TEST(ChildDescriptors, AChildHoldsOnlyItsStandardStreams) {
  VONTREL_REQUIRE_FIREBIRD();
  auto created = FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(created.has_value()) << created.error().message;
  auto connection = ardenoacc_connect(created->settings());
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  ASSERT_EQ(connection->kind(), ConnectionKind::native);
  auto rows = connection->query("SELECT CODE FROM ST_ITEM");
  ASSERT_TRUE(rows.has_value()) << rows.error().message;

  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  ASSERT_EQ(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0);

  for (const bool ends_with_parent : {false, true}) {
    SCOPED_TRACE(ends_with_parent ? "ends with its parent" : "outlives its parent");
    platform::ProcessSpec child;
    child.program = "/bin/sh";
    // The shell's own descriptors, listed by a program it starts.
    child.arguments = {"-c", "ls /proc/$$/fd"};
    child.output = platform::Stream::pipe;
    child.errors = platform::Stream::pipe;
    child.ends_with_parent = ends_with_parent;
    auto outcome = platform::run_process(child);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->exit_code, 0) << outcome->errors;
    EXPECT_EQ(outcome->output, "0\n1\n2\n");
  }
  ::close(inherited);
}

}  // namespace
}  // namespace vontrel::accounting
