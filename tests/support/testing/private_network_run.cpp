// Runs a test program in a network namespace of its own: this process,
// which runs one thread, enters the namespace (its peers carried in), and
// runs the test program in its place with the outcome handed on
// (private_network.hpp).
//   vontrel_private_network_run <test program> [<argument>...]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "testing/private_network.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <test program> [<argument>...]\n", argv[0]);
    return 2;
  }
  vontrel::testing::private_network_hand_on();
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
