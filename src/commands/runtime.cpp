#include "commands/runtime.hpp"

#include <utility>

#include "shared/blocking_pool.hpp"

namespace vontrel::commands {

namespace {

void run_on(shared::BlockingPool& pool, CommandRuntime::Task work, CommandRuntime::Done done, shared::JobWaits waits,
            std::shared_ptr<shared::JobCaller> caller) {
  pool.run_then(
      std::move(work),
      [done = std::move(done)](Result<void> outcome) mutable {
        done(outcome ? std::nullopt : std::optional<std::string>(std::move(outcome.error().message)));
      },
      waits, std::move(caller));
}

}  // namespace

PoolRuntime::PoolRuntime() : tasks_(&shared::blocking_pool()), jobs_(&shared::blocking_pool()) {}

PoolRuntime::PoolRuntime(shared::BlockingPool& tasks, shared::BlockingPool& jobs) : tasks_(&tasks), jobs_(&jobs) {}

// A command's task only reads its arguments and hands its work on: local.
void PoolRuntime::spawn(Task task, Done done) {
  run_on(*tasks_, std::move(task), std::move(done), shared::JobWaits::local(), nullptr);
}

void PoolRuntime::spawn_blocking(Task job, Done done, shared::JobWaits waits,
                                 std::shared_ptr<shared::JobCaller> caller) {
  run_on(*jobs_, std::move(job), std::move(done), waits, std::move(caller));
}

}  // namespace vontrel::commands
