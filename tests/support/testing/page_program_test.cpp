#include "testing/page_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vontrel::testing {
namespace {

// Whatever the per-user folders of the process that runs the tests, the
// program's are in its own home, so that a library that would take the
// account's home for a folder left unnamed writes nothing there.
TEST(PageProgramEnvironment, ThePerUserFoldersAreInTheProgramsOwnHome) {
  PageProgram start;
  start.root = "/work/page-root";
  const std::vector<std::string> given = page_program_environment(start);
  const std::string expected[] = {
      "HOME=/work/page-root/home",
      "XDG_CACHE_HOME=/work/page-root/home/.cache",
      "XDG_RUNTIME_DIR=/work/page-root/run",
  };
  for (const std::string& variable : expected)
    EXPECT_NE(std::find(given.begin(), given.end(), variable), given.end()) << variable;
  for (const std::string& variable : given) {
    const std::string name = variable.substr(0, variable.find('='));
    EXPECT_EQ(std::count_if(given.begin(), given.end(),
                            [&](const std::string& other) { return other.rfind(name + "=", 0) == 0; }),
              1)
        << name << " is given twice";
  }
}

}  // namespace
}  // namespace vontrel::testing
