#include "shared/blocking_pool.hpp"

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <functional>
#include <mutex>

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
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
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

// One queued job. Whoever drops the last reference to a job that never ran
// (the pool discarding its queue) answers it as cancelled.
struct Task {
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

  ~Task() {
    if (!started) report(task_cancelled_text(id));
  }
};

}  // namespace

std::string task_panicked_text(std::uint64_t task, std::string_view message) {
  return fmt::format("task {} panicked with message {}", task, quoted_message(message));
}

std::string task_panicked_text(std::uint64_t task) { return fmt::format("task {} panicked", task); }

std::string task_cancelled_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

struct BlockingPool::Impl {
  std::mutex mutex;
  bool stopped = false;
  std::unique_ptr<boost::asio::thread_pool> pool;
  // Outside-peer jobs: how many may be on the pool at once, how many are,
  // and those waiting for one of them to end.
  // A waiting job dropped unrun answers as cancelled.
  std::size_t outside_limit = 1;
  std::size_t outside_on_pool = 0;
  std::deque<std::move_only_function<void()>> outside_waiting;

  // Called with `mutex` held.
  void post_outside(std::move_only_function<void()> run) {
    boost::asio::post(*pool, [this, run = std::move(run)]() mutable {
      run();
      run = nullptr;
      outside_ended();
    });
  }

  // The ended job's place goes to the next waiting one.
  void outside_ended() {
    std::lock_guard lock(mutex);
    if (!stopped && !outside_waiting.empty()) {
      std::move_only_function<void()> next = std::move(outside_waiting.front());
      outside_waiting.pop_front();
      post_outside(std::move(next));
      return;
    }
    --outside_on_pool;
  }
};

BlockingPool::BlockingPool(std::size_t threads, std::size_t local_reserve) : impl_(std::make_unique<Impl>()) {
  const std::size_t count = threads == 0 ? 1 : threads;
  impl_->pool = std::make_unique<boost::asio::thread_pool>(count);
  impl_->outside_limit = local_reserve < count ? count - local_reserve : 1;
}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::submit(std::move_only_function<void()> body, std::move_only_function<void(std::string)> failed,
                          JobWaits waits) {
  auto task = std::make_shared<Task>(next_task_id.fetch_add(1), std::move(body), std::move(failed));
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;  // `task` dies here unstarted: cancelled
  if (waits == JobWaits::local) {
    boost::asio::post(*impl_->pool, [task] { task->execute(); });
  } else if (impl_->outside_on_pool < impl_->outside_limit) {
    ++impl_->outside_on_pool;
    impl_->post_outside([task] { task->execute(); });
  } else {
    impl_->outside_waiting.emplace_back([task] { task->execute(); });
  }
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
  std::deque<std::move_only_function<void()>> waiting;
  {
    std::lock_guard lock(impl_->mutex);
    waiting.swap(impl_->outside_waiting);
  }
}

std::size_t BlockingPool::outside_peer_jobs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->outside_on_pool + impl_->outside_waiting.size();
}

BlockingPool& blocking_pool() {
  static BlockingPool* const pool = new BlockingPool(program_pool_threads, program_pool_local_reserve);
  return *pool;
}

}  // namespace vontrel::shared
