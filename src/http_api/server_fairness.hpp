#pragma once
// The server's fairness under its connection cap: who gives way when a new
// connection finds every place taken, and how the accept loop, waiting at
// the cap, learns that a place is free.
//
// Contract: a connection waiting for its next head enters the `idle` list,
// a request waiting on its route the `waiting` list (each with what makes
// it give way), and a connection reading a body the `bodies` list; each
// leaves its list when that wait ends. At the cap the longest idle
// connection gives way first, then the one whose body has come slowest; a
// connection closed so is marked `evicted` on its own loop, where what it
// waits on is cancelled: it then answers busy_response() before it closes,
// or, when its request's head had come whole and the route answers at once
// (/health), that answer. Every change that frees or offers a place is
// followed by accept_loop_wake(). Callable from any loop.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "http_api/http_types.hpp"
#include "http_api/server_state.hpp"

namespace vontrel::http_api::serving {

// What a connection waiting for its next request head is closed through.
struct IdleMark : WayMark {};

// Wakes the accept loop when it waits at the connection limit. The loop
// states that it waits before it looks for a place, and every change that
// frees or offers a place comes before its call here, so one of the two
// sees the other.
void accept_loop_wake(Server::Impl& server);

// Enters `give_way` at the end of `list`; answers its mark for leaving.
std::uint64_t make_way_enter(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list,
                             std::function<void()> give_way);
void make_way_leave(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list, std::uint64_t mark);

// The longest waiting entry gives way; false when there is none.
bool make_way_oldest(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list);

// The connection whose body has come slowest so far gives way: closed on
// its own loop, unless its body ended meanwhile. False when none reads a
// body.
bool make_way_slowest_body(Server::Impl& server);

// The answer of a connection closed to make way, or refused for want of
// descriptors: "503 Service Unavailable" with a Retry-After
// (busy_retry_after_seconds), and the usual error shape when a request was
// read (an empty body when none was).
inline constexpr std::string_view busy_text = "The local API is busy; try again shortly";
Response busy_response(bool request_read);

// Ends the marked connection's wait on `executor` (its own loop) to make
// way, unless its wait ended meanwhile (its stream cleared there); until
// then it counts among those giving way.
void close_to_make_way(Server::Impl& server, const asio::any_io_executor& executor, std::shared_ptr<WayMark> mark);

// Frees the connection's place under the cap and wakes the accept loop.
void connection_ended(Server::Impl& server, bool evicted);

}  // namespace vontrel::http_api::serving
