#include "shared/blocking_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "shared/utf8.hpp"

namespace vontrel::shared {
namespace {

std::atomic<std::uint64_t> next_task_id{1};

// The message in double quotes, escaped the way a debug dump of a string is.
std::string quoted_message(std::string_view message) {
  std::string out = "\"";
  const std::string text = utf8_lossy(message);
  std::string_view rest = text;
  while (!rest.empty()) {
    const Utf8Step step = utf8_step(rest);
    const char32_t c = step.scalar;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(rest.substr(0, step.length));
        }
    }
    rest.remove_prefix(step.length);
  }
  out += '"';
  return out;
}

}  // namespace

// One queued job. Whoever drops the last reference to a job that never ran
// (the pool discarding its queue) answers it as cancelled.
struct PoolTask {
  std::uint64_t id;
  std::move_only_function<void()> body;
  std::move_only_function<void(std::string)> failed;
  bool started = false;

  void execute() {
    started = true;
    try {
      body();
    } catch (const std::exception& error) {
      report(task_panicked_text(id, error.what()));
    } catch (...) {
      report(task_panicked_text(id));
    }
  }

  void report(std::string text) noexcept {
    try {
      failed(std::move(text));
    } catch (...) {
      // The completion has nowhere else to go.
    }
  }

  ~PoolTask() {
    if (!started) report(task_cancelled_text(id));
  }
};

std::string task_panicked_text(std::uint64_t task, std::string_view message) {
  return fmt::format("task {} panicked with message {}", task, quoted_message(message));
}

std::string task_panicked_text(std::uint64_t task) { return fmt::format("task {} panicked", task); }

std::string task_cancelled_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

std::size_t peer_share(std::size_t reach, std::size_t peers_running) {
  return std::max<std::size_t>(1, reach / (peers_running + 1));
}

std::size_t answered_keep(std::size_t reach) { return std::max<std::size_t>(1, reach / answered_keep_part); }

bool peer_may_take_place(const PeerPlaces& places) {
  if (places.free == 0) return false;
  if (places.held >= peer_share(places.reach, places.peers_running)) return false;
  if (places.answered) return true;
  const std::size_t keep = answered_keep(places.reach);
  const std::size_t kept_free = places.answered_held >= keep ? 0 : keep - places.answered_held;
  return places.free > kept_free;
}

bool answered_lately_at(std::chrono::steady_clock::time_point answered, std::chrono::steady_clock::time_point now) {
  return now - answered <= answered_lately;
}

// Where a job that names its peer runs: told when that peer answered. Not in
// the anonymous namespace, since the pool's Impl, whose name is the library's,
// derives from it.
namespace pool_detail {
struct AnsweredSink {
  virtual void peer_answered(std::size_t family, std::uint64_t peer) = 0;

 protected:
  ~AnsweredSink() = default;
};
}  // namespace pool_detail
using pool_detail::AnsweredSink;

namespace {

struct RunningJob {
  AnsweredSink* pool = nullptr;
  std::size_t family = 0;
  std::uint64_t peer = 0;
};
thread_local RunningJob running_job;

// The peers whose answers are kept past the lately mark before the old ones
// are let go.
constexpr std::size_t answered_kept_before_pruning = 64;

}  // namespace

void JobCaller::mark_gone() {
  marked_.store(true);
  std::move_only_function<void()> drop;
  {
    std::lock_guard lock(mutex_);
    drop.swap(on_mark_);
  }
  if (drop) drop();
}

bool JobCaller::gone() const { return marked_.load() || (gone_check_ && gone_check_()); }

bool JobCaller::on_mark_set(std::move_only_function<void()> drop) {
  std::lock_guard lock(mutex_);
  if (marked_.load()) return false;
  on_mark_ = std::move(drop);
  return true;
}

struct BlockingPool::Impl final : std::enable_shared_from_this<BlockingPool::Impl>, AnsweredSink {
  std::mutex mutex;
  bool stopped = false;
  std::unique_ptr<boost::asio::thread_pool> pool;

  // Outside-peer places: each family's own, and the shared ones. A family
  // counts on its own places first, so `shared_used` is the sum over the
  // families of what they run beyond their reserve.
  PeerReserves reserve{};
  std::size_t shared_places = 1;
  std::size_t shared_used = 0;
  std::array<std::size_t, peer_family_count> running{};
  // The running jobs of each named peer, by family; a peer with none is
  // not kept.
  std::array<std::unordered_map<std::uint64_t, std::size_t>, peer_family_count> peer_running;
  // When each named peer last answered, by family.
  std::array<std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point>, peer_family_count> answered;

  // Outside-peer jobs waiting for a place, by family, each with its place
  // in the order of arrival. A waiting job dropped unrun answers as
  // cancelled.
  struct Waiting {
    std::uint64_t order = 0;
    std::uint64_t peer = 0;
    std::shared_ptr<PoolTask> task;
    std::shared_ptr<JobCaller> caller;
  };
  std::array<std::deque<Waiting>, peer_family_count> waiting;
  std::uint64_t next_order = 0;

  // Called with `mutex` held.
  std::size_t reach(std::size_t family) const { return reserve[family] + shared_places; }

  // Called with `mutex` held.
  bool answered_lately(std::size_t family, std::uint64_t peer, std::chrono::steady_clock::time_point now) const {
    const auto at = answered[family].find(peer);
    return at != answered[family].end() && answered_lately_at(at->second, now);
  }

  // Called with `mutex` held.
  bool may_start(std::size_t family, std::uint64_t peer) const {
    const std::size_t own_free = running[family] < reserve[family] ? reserve[family] - running[family] : 0;
    const std::size_t free = own_free + (shared_places - shared_used);
    if (peer == 0 || free == 0) return free != 0;
    const auto now = std::chrono::steady_clock::now();
    PeerPlaces places{.reach = reach(family),
                      .free = free,
                      .peers_running = 0,
                      .held = 0,
                      .answered = answered_lately(family, peer, now),
                      .answered_held = 0};
    for (const auto& [running_peer, jobs] : peer_running[family]) {
      if (running_peer == peer) places.held = jobs;
      const bool answered_peer = answered_lately(family, running_peer, now);
      if (answered_peer) places.answered_held += jobs;
      if (answered_peer == places.answered) ++places.peers_running;
    }
    return peer_may_take_place(places);
  }

  // A peer's waiting jobs may start once it answered.
  void peer_answered(std::size_t family, std::uint64_t peer) override {
    std::lock_guard lock(mutex);
    auto& heard = answered[family];
    const auto now = std::chrono::steady_clock::now();
    heard.insert_or_assign(peer, now);
    if (heard.size() > answered_kept_before_pruning) {
      std::erase_if(heard, [now](const auto& entry) { return !answered_lately_at(entry.second, now); });
    }
    if (!stopped) start_waiting();
  }

  // Called with `mutex` held. A job whose caller has gone by the time a
  // thread takes it up is dropped there.
  void start(std::size_t family, std::uint64_t peer, std::shared_ptr<PoolTask> task,
             std::shared_ptr<JobCaller> caller) {
    if (running[family] >= reserve[family]) ++shared_used;
    ++running[family];
    if (peer != 0) ++peer_running[family][peer];
    boost::asio::post(*pool, [this, family, peer, task = std::move(task), caller = std::move(caller)]() mutable {
      if (!caller || !caller->gone()) {
        running_job = RunningJob{.pool = this, .family = family, .peer = peer};
        task->execute();
        running_job = RunningJob{};
      }
      task.reset();
      caller.reset();
      outside_ended(family, peer);
    });
  }

  // The ended job's place goes to the first waiting job that may take it:
  // one of its own family for a place of its reserve, any for a shared
  // one, skipping jobs whose peer may not take a place now.
  void outside_ended(std::size_t family, std::uint64_t peer) {
    std::lock_guard lock(mutex);
    --running[family];
    if (running[family] >= reserve[family]) --shared_used;
    if (peer != 0) {
      auto held = peer_running[family].find(peer);
      if (held != peer_running[family].end() && --held->second == 0) peer_running[family].erase(held);
    }
    if (!stopped) start_waiting();
  }

  // Called with `mutex` held: each free place to the first waiting job that
  // may take it.
  void start_waiting() {
    for (;;) {
      std::size_t next_family = 0;
      std::deque<Waiting>::iterator next;
      bool found = false;
      for (std::size_t f = 0; f < peer_family_count; ++f) {
        for (auto it = waiting[f].begin(); it != waiting[f].end(); ++it) {
          if (!may_start(f, it->peer)) continue;
          if (!found || it->order < next->order) {
            next = it;
            next_family = f;
            found = true;
          }
          break;
        }
      }
      if (!found) return;
      Waiting first = std::move(*next);
      waiting[next_family].erase(next);
      start(next_family, first.peer, std::move(first.task), std::move(first.caller));
    }
  }

  // A waiting job whose caller has gone leaves the queue; answered as
  // cancelled once the lock is let go.
  void drop_waiting(std::size_t family, std::uint64_t order) {
    std::shared_ptr<PoolTask> dropped;
    {
      std::lock_guard lock(mutex);
      auto& queue = waiting[family];
      auto it = std::find_if(queue.begin(), queue.end(), [order](const Waiting& w) { return w.order == order; });
      if (it == queue.end()) return;
      dropped = std::move(it->task);
      queue.erase(it);
    }
  }
};

BlockingPool::BlockingPool(std::size_t threads, std::size_t local_reserve, PeerReserves peer_reserves)
    : impl_(std::make_shared<Impl>()) {
  const std::size_t count = threads == 0 ? 1 : threads;
  impl_->pool = std::make_unique<boost::asio::thread_pool>(count);
  const std::size_t outside = local_reserve < count ? count - local_reserve : 1;
  std::size_t reserved = 0;
  for (std::size_t r : peer_reserves) reserved += r;
  if (reserved < outside) {
    impl_->reserve = peer_reserves;
    impl_->shared_places = outside - reserved;
  } else {
    impl_->shared_places = outside;
  }
}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::submit(std::move_only_function<void()> body, std::move_only_function<void(std::string)> failed,
                          JobWaits waits, std::shared_ptr<JobCaller> caller) {
  auto task = std::make_shared<PoolTask>(next_task_id.fetch_add(1), std::move(body), std::move(failed));
  Impl& impl = *impl_;
  std::unique_lock lock(impl.mutex);
  if (impl.stopped) return;  // `task` dies here unstarted: cancelled
  if (waits.is_local()) {
    boost::asio::post(*impl.pool, [task] { task->execute(); });
    return;
  }
  const auto family = static_cast<std::size_t>(waits.family());
  if (impl.may_start(family, waits.peer())) {
    impl.start(family, waits.peer(), std::move(task), std::move(caller));
    return;
  }
  const std::uint64_t order = impl.next_order++;
  if (caller && !caller->on_mark_set([weak = std::weak_ptr<Impl>(impl_), family, order] {
        if (auto pool = weak.lock()) pool->drop_waiting(family, order);
      })) {
    lock.unlock();
    return;  // gone already: `task` dies here unstarted
  }
  impl.waiting[family].push_back(Impl::Waiting{order, waits.peer(), std::move(task), std::move(caller)});
}

void BlockingPool::stop() {
  std::lock_guard lock(impl_->mutex);
  impl_->stopped = true;
  if (impl_->pool) impl_->pool->stop();
}

void BlockingPool::join() {
  stop();
  std::unique_ptr<boost::asio::thread_pool> pool;
  {
    std::lock_guard lock(impl_->mutex);
    pool.swap(impl_->pool);
  }
  if (!pool) return;
  pool->join();
  // Destroying the pool discards the jobs it never ran, which answers them;
  // so does dropping the outside-peer jobs still waiting for a place.
  pool.reset();
  std::array<std::deque<Impl::Waiting>, peer_family_count> waiting;
  {
    std::lock_guard lock(impl_->mutex);
    waiting.swap(impl_->waiting);
  }
}

std::size_t BlockingPool::outside_peer_jobs() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t jobs = 0;
  for (std::size_t f = 0; f < peer_family_count; ++f) jobs += impl_->running[f] + impl_->waiting[f].size();
  return jobs;
}

std::size_t BlockingPool::outside_peer_jobs(PeerFamily family) const {
  const auto f = static_cast<std::size_t>(family);
  std::lock_guard lock(impl_->mutex);
  return impl_->running[f] + impl_->waiting[f].size();
}

std::size_t BlockingPool::shared_places() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->shared_places;
}

std::size_t BlockingPool::peer_share(PeerFamily family) const {
  std::lock_guard lock(impl_->mutex);
  return shared::peer_share(impl_->reach(static_cast<std::size_t>(family)), 1);
}

void BlockingPool::job_peer_answered() {
  const RunningJob job = running_job;
  if (job.pool != nullptr && job.peer != 0) job.pool->peer_answered(job.family, job.peer);
}

BlockingPool& blocking_pool() {
  static BlockingPool* const pool = new BlockingPool(program_pool_threads, program_pool_local_reserve,
                                                     program_peer_reserves);
  return *pool;
}

}  // namespace vontrel::shared
