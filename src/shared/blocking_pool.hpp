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

// What a job waits on. A job that waits on another machine (a terminal, a
// gateway, the cloud API, MyInvois, a mall's server, the accounting server)
// may wait as long as that machine takes; such jobs never take the threads
// kept for local work, so a slow peer cannot stop the program's own routes
// and commands.
enum class JobWaits {
  local,         // only on this machine: files, the local database, devices, children
  outside_peer,  // on another machine over the network
};

class BlockingPool {
 public:
  // `local_reserve` of the threads run local jobs only; outside-peer jobs
  // take at most the rest (at least one) at once, and the others wait in
  // order, holding no thread, until one of them ends. Local jobs may use
  // every thread.
  explicit BlockingPool(std::size_t threads, std::size_t local_reserve = 0);
  // Stops, waits for the running jobs and cancels the queued ones.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. The future holds the job's value, or the
  // task failure text when the job threw or was cancelled. A job that
  // returns a Result passes its own error through inside the value.
  template <class F>
  auto run(F job, JobWaits waits = JobWaits::local) -> std::future<Result<std::invoke_result_t<F&>>> {
    using T = std::invoke_result_t<F&>;
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    run_then(std::move(job), [promise](Result<T> outcome) { promise->set_value(std::move(outcome)); }, waits);
    return future;
  }

  // Runs `job` on a pool thread, then calls `done` with its value or the
  // task failure text. `done` runs on the pool thread (or, for a cancelled
  // job, on the thread that stops or destroys the pool) and must not throw.
  template <class F, class Done>
  void run_then(F job, Done done, JobWaits waits = JobWaits::local) {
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
        [shared_done](std::string failure) { (*shared_done)(Result<T>(fail(std::move(failure)))); }, waits);
  }

  // Takes no more jobs: queued and later jobs are answered with the
  // cancellation text (queued ones when the pool is joined or destroyed).
  // Running jobs go on to their end. Does not wait.
  void stop();

  // stop(), then waits for the running jobs and answers the queued ones.
  void join();

  // Outside-peer jobs given and not yet ended, on a thread or waiting for
  // a place.
  std::size_t outside_peer_jobs() const;

 private:
  void submit(std::move_only_function<void()> body, std::move_only_function<void(std::string)> failed,
              JobWaits waits);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's one blocking pool, created on first use and never torn down
// (a job stuck on a device must not hold up the program's exit):
// `program_pool_threads` threads, `program_pool_local_reserve` of them kept
// for local work.
inline constexpr std::size_t program_pool_threads = 64;
inline constexpr std::size_t program_pool_local_reserve = 16;
BlockingPool& blocking_pool();

}  // namespace vontrel::shared
