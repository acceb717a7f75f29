// The main of the test programs that start the whole program or bind its
// default port range: the tests run in a network namespace of their own.
// The kernel gives a user namespace only to a process of one thread, and
// such a program runs threads before its main (WebKit's libraries start
// theirs as they load), so the program has itself run again by
// vontrel_private_network_run, which enters the namespace first and hands
// the outcome on; each test reads it, and skips with its reason where none
// could be made (private_port_range). Listing the tests needs none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/private_network.hpp"

namespace {

bool listing_tests(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--gtest_list_tests") return true;
  }
  return false;
}

// Runs this program again through the namespace's runner; returns only
// where that cannot be done, and the tests then take their namespace in
// this process as far as it can (their skips say why not).
void run_again_in_the_namespace(int argc, char** argv) {
  std::error_code failed;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", failed).string();
  if (failed) return;
  std::vector<char*> arguments{const_cast<char*>(VONTREL_PRIVATE_NETWORK_RUN), const_cast<char*>(self.c_str())};
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  ::execv(VONTREL_PRIVATE_NETWORK_RUN, arguments.data());
  std::fprintf(stderr, "cannot run %s: %s\n", VONTREL_PRIVATE_NETWORK_RUN, std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  if (!listing_tests(argc, argv)) {
    if (!vontrel::testing::private_network_handed_on()) run_again_in_the_namespace(argc, argv);
    (void)vontrel::testing::enter_private_network();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
