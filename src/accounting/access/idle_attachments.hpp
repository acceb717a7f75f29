#pragma once
// Attachments kept open between operations. The Firebird client library
// keeps some memory of its own for every attachment it makes and never gives
// it back, whatever its settings (about 48 bytes an attach, seen with a
// plain attach-and-detach loop): a shop that attached for every request grew
// by a megabyte or more an hour. So an operation's connection that ends
// whole (its link never lost, no deadline passed, whatever it left open
// rolled back) waits here for the next operation with the same settings,
// and goes after `keep_for` unused, so that the server is never held long
// by a program at rest. Off until the program turns it on: a library caller
// (a test) that closes a connection finds it detached, as before.
//
// One list for the process, as the client library is one for the process.
// Any thread; an attachment is handed to one connection at a time. How a
// connection takes and leaves one: native_connection.hpp.
#include <chrono>
#include <cstddef>

namespace vontrel::accounting {

// How long the program keeps an attachment it is not using.
inline constexpr std::chrono::milliseconds idle_attachment_time{60000};
// The most attachments kept for one database and login, and in all: the
// accounting family's threads never use more at once.
inline constexpr std::size_t idle_attachments_per_login = 8;
inline constexpr std::size_t idle_attachments_kept = 16;

// Turns the keeping on for `keep_for`; zero turns it off, and what is kept
// is detached before it returns. Once the stop has begun it stays off.
void idle_attachments_keep_for(std::chrono::milliseconds keep_for);

// The attachments kept now (the tests ask).
std::size_t idle_attachments_count();

// The program's stop: nothing is kept from now on, and what is kept is
// detached, each within the attach limit, all by `by`. False when a detach
// still runs then: the caller ends the process at once.
bool idle_attachments_stop(std::chrono::steady_clock::time_point by);

}  // namespace vontrel::accounting
