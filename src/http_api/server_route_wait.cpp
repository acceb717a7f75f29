#include "http_api/server_route_wait.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_api/server_fairness.hpp"

namespace vontrel::http_api::serving {

// Named outside an anonymous namespace and the coroutine (as are all the
// types its frame holds), since route_wait() is seen by other files.

// What a wake reaches: the waiting request's timer, on the request's strand,
// while the request waits. Emptied when the wait ends, so that a wake kept
// longer touches nothing of the server.
struct WaitSlot {
  std::mutex mutex;
  bool woken = false;
  std::optional<asio::any_io_executor> executor;
  asio::steady_timer* timer = nullptr;
};

// Gives back what the wait took: its place in the waiting list (and so
// under the connection cap), the route's watch, and the slot's reach. Also
// runs when the loop drops the request while it waits (the server stops).
struct WaitRelease {
  Server::Impl& server;
  WaitSlot& slot;
  Unwatch unwatch;
  std::uint64_t mark = 0;
  ~WaitRelease() {
    if (mark != 0) {
      make_way_leave(server, server.waiting, mark);
      server.waiting_count.fetch_sub(1);
      server.serving.fetch_add(1);
    }
    if (unwatch) unwatch();
    std::lock_guard lock(slot.mutex);
    slot.executor.reset();
    slot.timer = nullptr;
  }
};

// A request of a waiting route waits here for its wake or its limit, on a
// timer of the connection's own strand: no thread is held meanwhile, so any
// number of requests may wait at once.
// A request that waits does not count among the connections being served;
// at the limit of waiting requests the longest waiting one ends its wait at
// once. True when this wait was ended so: its connection then closes after
// the answer, so that its place goes to another.
asio::awaitable<bool> route_wait(Server::Impl& server, const RouteWait& wait, const Request& request) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(wait.limit);
  auto slot = std::make_shared<WaitSlot>();
  slot->executor = executor;
  slot->timer = &timer;
  Wake wake = [gate = server.wake_gate, slot] {
    std::lock_guard lock(slot->mutex);
    if (slot->woken || !slot->executor) return;
    slot->woken = true;
    // The cancel runs on the request's strand, so after the request has
    // started to wait (or seen `woken` and not waited at all).
    gate->post(*slot->executor, [slot] {
      std::lock_guard cancel_lock(slot->mutex);
      if (slot->timer != nullptr) slot->timer->cancel();
    });
  };
  auto ended_early = std::make_shared<std::atomic<bool>>(false);
  Wake early_end = [wake, ended_early] {
    ended_early->store(true);
    wake();
  };
  WaitRelease release{server, *slot, wait.watch(request, std::move(wake)), 0};
  if (!release.unwatch) co_return false;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->woken) co_return false;
  }
  release.mark = make_way_enter(server, server.waiting, std::move(early_end));
  server.serving.fetch_sub(1);
  accept_loop_wake(server);
  if (server.waiting_count.fetch_add(1) + 1 > server.max_waiting) (void)make_way_oldest(server, server.waiting);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return ended_early->load();
}

}  // namespace vontrel::http_api::serving
