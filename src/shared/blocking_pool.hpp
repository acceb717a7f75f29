#pragma once
// The blocking pool: a fixed set of threads for work that blocks (database
// bodies, files, serial devices, SMTP, child processes). A job that throws
// or never runs does not take the program down: its caller receives the
// task's failure text instead of a value and words it by its own rule.
// Boost.Asio stays inside the .cpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shared/error.hpp"

namespace vontrel::shared {

// The failure texts of a task that ended without a result. The message is
// written in double quotes with quotes, backslashes and control characters
// escaped.
std::string task_panicked_text(std::uint64_t task, std::string_view message);  // "task {} panicked with message {}"
std::string task_panicked_text(std::uint64_t task);                            // "task {} panicked"
std::string task_cancelled_text(std::uint64_t task);                           // "task {} was cancelled"

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Stops, waits for the running jobs and cancels the queued ones.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. The future holds the job's value, or the
  // task failure text when the job threw or was cancelled. A job that
  // returns a Result passes its own error through inside the value.
  template <class F>
  auto run(F job) -> std::future<Result<std::invoke_result_t<F&>>> {
    using T = std::invoke_result_t<F&>;
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    run_then(std::move(job), [promise](Result<T> outcome) { promise->set_value(std::move(outcome)); });
    return future;
  }

  // Runs `job` on a pool thread, then calls `done` with its value or the
  // task failure text. `done` runs on the pool thread (or, for a cancelled
  // job, on the thread that stops or destroys the pool) and must not throw.
  template <class F, class Done>
  void run_then(F job, Done done) {
    using T = std::invoke_result_t<F&>;
    auto shared_done = std::make_shared<Done>(std::move(done));
    submit(
        [job = std::move(job), shared_done]() mutable {
          if constexpr (std::is_void_v<T>) {
            job();
            (*shared_done)(Result<void>());
          } else {
            T value = job();
            (*shared_done)(Result<T>(std::move(value)));
          }
        },
        [shared_done](std::string failure) { (*shared_done)(Result<T>(fail(std::move(failure)))); });
  }

  // Takes no more jobs: queued and later jobs are answered with the
  // cancellation text (queued ones when the pool is joined or destroyed).
  // Running jobs go on to their end. Does not wait.
  void stop();

  // stop(), then waits for the running jobs and answers the queued ones.
  void join();

 private:
  void submit(std::move_only_function<void()> body, std::move_only_function<void(std::string)> failed);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's one blocking pool, created on first use and never torn down
// (a job stuck on a device must not hold up the program's exit).
BlockingPool& blocking_pool();

}  // namespace vontrel::shared
