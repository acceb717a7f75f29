#pragma once
// Runs an event loop that keeps looking for ready work a short while after
// its last handler before it goes to sleep.
//
// A loop that sleeps as soon as it is idle must be woken by the system when
// the next event comes, and for a client that sends its next request as
// soon as an answer is in (the program's own page, one request after
// another) that wake-up is a large part of every round trip: on a virtual
// machine over half of it. Looking again for ready events, without
// sleeping, for `spin` after the last handler ran takes such a request as
// it comes. The price is the processor time of that window after each burst
// of work: at most `spin` a burst, nothing while the loop is idle, and no
// change while it is busy (it never sleeps then either).
//
// Contract: runs on the calling thread until the loop is stopped or has no
// work left, as io_context::run does, and runs every handler the same way;
// `spin` zero or less is io_context::run. `going_to_sleep`, when given, is
// called each time the window has passed and the loop is about to wait for
// its next event.
#include <chrono>
#include <functional>

#include <boost/asio/io_context.hpp>

namespace vontrel::platform {

void run_spinning(boost::asio::io_context& loop, std::chrono::nanoseconds spin,
                  const std::function<void()>& going_to_sleep = {});

}  // namespace vontrel::platform
