#pragma once
// What the command layer needs of the program's run time: a way to start a
// task that must not block the dispatcher, and the blocking pool for work
// that does (files, the local database, devices).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/blocking_pool.hpp"

namespace vontrel::commands {

class CommandRuntime {
 public:
  using Task = std::move_only_function<void()>;
  // Receives none when the work ran to its end, or the run time's failure
  // text ("task {} panicked with message {}", "task {} panicked",
  // "task {} was cancelled") when it ended without a result.
  using Done = std::move_only_function<void(std::optional<std::string> failure)>;

  virtual ~CommandRuntime() = default;

  // Starts `task` as a task of its own and returns at once; `done` follows.
  virtual void spawn(Task task, Done done) = 0;
  // Runs `job` on the blocking pool and then calls `done` (on any thread).
  // A job that waits on another machine names its peers' family, and never
  // takes the threads kept for local work nor the places other families
  // keep; such a job whose `caller` has gone before it starts is dropped
  // (`done` then gets the cancellation text).
  virtual void spawn_blocking(Task job, Done done, shared::JobWaits waits,
                              std::shared_ptr<shared::JobCaller> caller = nullptr) = 0;
};

// Tasks and blocking jobs on blocking pools (the program's own pool unless
// others are given). A command task only reads its arguments and hands its
// work on, so it never holds a pool thread for long.
class PoolRuntime final : public CommandRuntime {
 public:
  PoolRuntime();
  PoolRuntime(shared::BlockingPool& tasks, shared::BlockingPool& jobs);

  void spawn(Task task, Done done) override;
  void spawn_blocking(Task job, Done done, shared::JobWaits waits,
                      std::shared_ptr<shared::JobCaller> caller = nullptr) override;

 private:
  shared::BlockingPool* tasks_;
  shared::BlockingPool* jobs_;
};

}  // namespace vontrel::commands
