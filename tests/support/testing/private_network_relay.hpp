#pragma once
// The test run's peers (the Firebird, CUPS and mail servers) listen on the
// machine's loopback, which a test in a network namespace of its own does
// not reach. A helper process that stays outside carries each peer's port
// in: a connection to that port on the namespace's loopback (127.0.0.1 or
// [::1]) is relayed to the same port on the machine's 127.0.0.1, so the
// test and the programs it starts reach the peers at the addresses the run
// gave them. The helper ends with the test process.
#include <cstdint>
#include <string>
#include <vector>

namespace vontrel::testing {

// The ports the run's peers named in the environment (VONTREL_FB_TEST_PORT
// and the others), each once.
std::vector<std::uint16_t> run_peer_ports();

// Starts the helper for `ports`, outside: "" when it runs (or no port is
// named), else why not. Call it before the process enters its namespace
// and runs a second thread.
std::string relay_start(const std::vector<std::uint16_t>& ports);

// Once in the namespace: listens on the ports there and hands the
// listening sockets to the helper. "" when they are carried.
std::string relay_listen();

// Where no namespace could be made: the helper ends.
void relay_stop();

// For a process that runs the test program in its place: the socket to the
// helper stays open across the exec, so that the helper lives as long as
// the test program. Its descriptor, or -1 without a helper.
int relay_hand_on();

// In the test program run so: takes the socket back, closed again at the
// exec of every program the test starts.
void relay_take_over(int fd);

}  // namespace vontrel::testing
