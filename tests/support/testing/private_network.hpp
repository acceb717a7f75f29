#pragma once
// A test that starts the whole program needs the program's default port
// range, which other programs of the machine may hold. The test process
// moves into a network namespace of its own (with a user namespace of its
// own where it is not privileged), its loopback up, where every port is
// free; the programs it starts and the peers it plays afterwards live
// there with it, and nothing of it is seen on the machine's loopback. The
// run's peers started outside the test (the Firebird, CUPS and mail
// servers) are carried in at their own ports (private_network_relay.hpp).
#include <cstdint>
#include <string>
#include <vector>

namespace vontrel::testing {

// Moves the process into new namespaces of the kinds given (CLONE_NEWNS,
// say): alone where it may, else, for a user who is not privileged, with a
// user namespace of its own in which the process keeps its user and group
// and may mount. "" when it is in them, else why not. Call it before the
// process runs a second thread.
std::string enter_namespaces(int kinds);

// Enters the namespace (once a process; later calls answer the first
// outcome): "" when the process is in one, else why none could be made.
// Call it before the test makes any socket or thread.
std::string enter_private_network();

// A test program whose libraries start threads before its main (WebKit's
// do) cannot take a user namespace itself: testing/private_network_run.cpp
// runs it in its place, from a namespace it entered, and hands the outcome
// on in the environment, which enter_private_network() in the test program
// then answers.
void private_network_hand_on();
// Whether this process was run so.
bool private_network_handed_on();

// The ports from `first` to `last` that cannot be bound on 127.0.0.1 now.
std::vector<std::uint16_t> held_ports(std::uint16_t first, std::uint16_t last);

// For a test that needs `needed` ports of the range `first`..`last`: ""
// when it may run (in a namespace of its own, or where none could be made
// with enough of the range free), else the reason to skip it, which names
// the held ports.
std::string private_port_range(std::uint16_t first, std::uint16_t last, unsigned needed);

}  // namespace vontrel::testing
