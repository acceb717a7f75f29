/*
 * Chooses which connection gives way and counts those asked to. A victim leaves its list under
 * make_way_mutex; its wait is then cancelled by a handler posted to its own loop. The evicting
 * count rises before that post and falls either in the handler, when the wait had already ended,
 * or in connection_ended() for an evicted connection.
 */
#include "http_api/server_fairness.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace vontrel::http_api::serving {

void accept_loop_wake(Server::Impl& server) {
  if (!server.accept_waits.load()) return;
  // Asio timers are not safe to share between threads, so the cancel runs on the accept strand.
  asio::post(server.accept_strand, [&server] { server.slot_freed.cancel(); });
}

std::uint64_t make_way_enter(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list,
                             std::function<void()> give_way) {
  std::lock_guard lock(server.make_way_mutex);
  // Marks only grow, under the mutex, so the map's key order is the order of entry and begin() is
  // the oldest.
  const std::uint64_t mark = ++server.next_mark;
  list.emplace(mark, std::move(give_way));
  return mark;
}

void make_way_leave(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list, std::uint64_t mark) {
  std::lock_guard lock(server.make_way_mutex);
  // Does nothing when make_way_oldest() has already taken the entry.
  list.erase(mark);
}

bool make_way_oldest(Server::Impl& server, std::map<std::uint64_t, std::function<void()>>& list) {
  std::function<void()> give_way;
  {
    std::lock_guard lock(server.make_way_mutex);
    if (list.empty()) return false;
    give_way = std::move(list.begin()->second);
    list.erase(list.begin());
  }
  give_way();
  return true;
}

bool make_way_slowest_body(Server::Impl& server) {
  std::shared_ptr<BodyMark> slowest;
  {
    std::lock_guard lock(server.make_way_mutex);
    if (server.bodies.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    auto slowest_place = server.bodies.end();
    // Rates compared as received / elapsed, cross-multiplied; the oldest
    // first among equals.
    double slowest_received = 0;
    double slowest_elapsed = 1;
    for (auto place = server.bodies.begin(); place != server.bodies.end(); ++place) {
      const double received = static_cast<double>(place->second->received.load());
      // The added microsecond keeps elapsed above zero, so a body just begun with nothing received
      // still compares as slower than one with bytes.
      const double elapsed =
          static_cast<double>(
              std::chrono::duration_cast<std::chrono::microseconds>(now - place->second->head_end).count()) +
          1;
      // With 3000 bytes over 20 as slowest so far, 1000 over 10 replaces it: 1000 * 20 is less
      // than 3000 * 10.
      if (slowest_place == server.bodies.end() || received * slowest_elapsed < slowest_received * elapsed) {
        slowest_place = place;
        slowest_received = received;
        slowest_elapsed = elapsed;
      }
    }
    slowest = std::move(slowest_place->second);
    server.bodies.erase(slowest_place);
  }
  // Copied first, because the move below empties slowest.
  const asio::any_io_executor executor = slowest->executor;
  close_to_make_way(server, executor, std::move(slowest));
  return true;
}

Response busy_response(bool request_read) {
  Response answer = request_read ? error_envelope(503, busy_text) : Response{};
  answer.status = 503;
  answer.headers.add("retry-after", std::to_string(busy_retry_after_seconds));
  return answer;
}

void close_to_make_way(Server::Impl& server, const asio::any_io_executor& executor, std::shared_ptr<WayMark> mark) {
  server.evicting.fetch_add(1);
  asio::post(executor, [&server, mark = std::move(mark)] {
    // The stream is also cleared on this loop, so the check needs no lock.
    if (mark->stream == nullptr) {
      // The wait ended meanwhile: nothing gives way after all.
      server.evicting.fetch_sub(1);
      accept_loop_wake(server);
      return;
    }
    // The wait is cancelled, not the socket closed: the connection answers
    // before it goes, so its client learns why.
    mark->evicted = true;
    boost::system::error_code ignored;
    mark->stream->socket().cancel(ignored);
  });
}

void connection_ended(Server::Impl& server, bool evicted) {
  if (evicted) server.evicting.fetch_sub(1);
  server.serving.fetch_sub(1);
  accept_loop_wake(server);
}

}  // namespace vontrel::http_api::serving
