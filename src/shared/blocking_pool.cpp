#include "shared/blocking_pool.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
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
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  impl_->pool = std::make_unique<boost::asio::thread_pool>(threads == 0 ? 1 : threads);
}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::submit(std::move_only_function<void()> body, std::move_only_function<void(std::string)> failed) {
  auto task = std::make_shared<Task>(next_task_id.fetch_add(1), std::move(body), std::move(failed));
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;  // `task` dies here unstarted: cancelled
  boost::asio::post(*impl_->pool, [task] { task->execute(); });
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
  // Destroying the pool discards the jobs it never ran, which answers them.
  pool.reset();
}

BlockingPool& blocking_pool() {
  static BlockingPool* const pool = new BlockingPool(64);
  return *pool;
}

}  // namespace vontrel::shared
