#pragma once
// The blocking pool: a fixed set of threads for work that blocks (database
// bodies, files, serial devices, SMTP, child processes). A job that throws
// or never runs does not take the program down: its caller receives the
// task's failure text instead of a value and words it by its own rule.
// Boost.Asio stays inside the .cpp.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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

// The families of outside peers. Each family keeps places of the pool that
// no other family takes, so a peer that hangs holds up its own family's
// calls only.
enum class PeerFamily : std::uint8_t {
  accounting,  // the accounting server, whichever way a request reaches the books
  cloud_api,   // the accounting cloud API, for calls that reach it alone (a check of its keys)
  myinvois,
  terminals,  // payment terminals and the banks' gateways
  malls,
  center,
  mail,
  whatsapp,
  hosted,  // the upload and hosted servers, and the legacy paths handed on to the hosted server
};
inline constexpr std::size_t peer_family_count = 9;

// What a job waits on: this machine only (files, the local database,
// devices, children), or a peer of one family over the network. A job that
// waits on another machine may wait as long as that machine takes; such
// jobs never take the threads kept for local work, so a slow peer cannot
// stop the program's own routes and commands.
//
// An outside job may name the one peer of its family it waits on (a
// server, as a number its caller derives from the server's name, never 0):
// one peer's jobs then take at most a share of the places the family can
// reach, so that calls to a peer that vanished leave the rest to the
// family's other peers.
class JobWaits {
 public:
  constexpr JobWaits() = default;  // local
  static constexpr JobWaits local() { return JobWaits(); }
  static constexpr JobWaits outside(PeerFamily family) { return JobWaits(family, 0); }
  // `peer` 0 names none.
  static constexpr JobWaits outside(PeerFamily family, std::uint64_t peer) { return JobWaits(family, peer); }

  constexpr bool is_local() const { return !outside_; }
  // Meaningful for an outside job only.
  constexpr PeerFamily family() const { return family_; }
  // 0 when the job names no peer of its family.
  constexpr std::uint64_t peer() const { return peer_; }
  constexpr bool operator==(const JobWaits&) const = default;

 private:
  constexpr JobWaits(PeerFamily family, std::uint64_t peer) : outside_(true), family_(family), peer_(peer) {}
  bool outside_ = false;
  PeerFamily family_ = PeerFamily::accounting;
  std::uint64_t peer_ = 0;
};

// The places each family keeps for itself, by PeerFamily.
using PeerReserves = std::array<std::size_t, peer_family_count>;

// Whether the one who asked for an outside-peer job still waits for its
// answer. A job whose caller has gone before it starts is dropped unrun and
// answered as cancelled; a job that has started runs to its own end.
class JobCaller {
 public:
  // `gone`, when given, is asked as the job is about to start, on the pool
  // thread that would run it (for a caller that cannot say when it goes);
  // it must be quick and safe from any thread.
  explicit JobCaller(std::function<bool()> gone = {}) : gone_check_(std::move(gone)) {}
  JobCaller(const JobCaller&) = delete;
  JobCaller& operator=(const JobCaller&) = delete;

  // The caller has gone: a job still waiting for a place is dropped at
  // once. Any thread, any number of times.
  void mark_gone();
  bool gone() const;

 private:
  friend class BlockingPool;
  // Set by the pool while the job waits: drops it from the queue. False,
  // with `drop` not kept, when the caller has gone already.
  bool on_mark_set(std::move_only_function<void()> drop);

  std::function<bool()> gone_check_;
  std::atomic<bool> marked_{false};
  std::mutex mutex_;
  std::move_only_function<void()> on_mark_;
};

class BlockingPool {
 public:
  // `local_reserve` of the threads run local jobs only; outside-peer jobs
  // take at most the rest (at least one) at once. Of those places each
  // family keeps its `peer_reserves` for itself, and the others are shared,
  // first come first served: a family's job starts on a free place of its
  // own or on a free shared one, and otherwise waits in order, holding no
  // thread, until one of them ends. Reserves that would leave no shared
  // place are not kept at all. Local jobs may use every thread. A job that
  // names its peer waits as well while that peer's jobs run on
  // peer_share() places, and the place it would have taken goes to the
  // first waiting job that may take it.
  explicit BlockingPool(std::size_t threads, std::size_t local_reserve = 0, PeerReserves peer_reserves = {});
  // Stops, waits for the running jobs and cancels the queued ones.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. The future holds the job's value, or the
  // task failure text when the job threw or was cancelled. A job that
  // returns a Result passes its own error through inside the value.
  // `caller`, for an outside-peer job: whose departure drops it unstarted.
  template <class F>
  auto run(F job, JobWaits waits = {}, std::shared_ptr<JobCaller> caller = nullptr)
      -> std::future<Result<std::invoke_result_t<F&>>> {
    using T = std::invoke_result_t<F&>;
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    run_then(
        std::move(job), [promise](Result<T> outcome) { promise->set_value(std::move(outcome)); }, waits,
        std::move(caller));
    return future;
  }

  // Runs `job` on a pool thread, then calls `done` with its value or the
  // task failure text. `done` runs on the pool thread (or, for a cancelled
  // job, on the thread that stops or destroys the pool, or marks its caller
  // gone) and must not throw.
  template <class F, class Done>
  void run_then(F job, Done done, JobWaits waits = {}, std::shared_ptr<JobCaller> caller = nullptr) {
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
        [shared_done](std::string failure) { (*shared_done)(Result<T>(fail(std::move(failure)))); }, waits,
        std::move(caller));
  }

  // Takes no more jobs: queued and later jobs are answered with the
  // cancellation text (queued ones when the pool is joined or destroyed).
  // Running jobs go on to their end. Does not wait.
  void stop();

  // stop(), then waits for the running jobs and answers the queued ones.
  void join();

  // Outside-peer jobs given and not yet ended, on a thread or waiting for
  // a place; in all, or of one family.
  std::size_t outside_peer_jobs() const;
  std::size_t outside_peer_jobs(PeerFamily family) const;
  // The outside-peer places no family keeps for itself.
  std::size_t shared_places() const;
  // The most places the jobs of one named peer of `family` take at once:
  // half the places the family can reach (its own and the shared ones),
  // at least one.
  std::size_t peer_share(PeerFamily family) const;

 private:
  void submit(std::move_only_function<void()> body, std::move_only_function<void(std::string)> failed, JobWaits waits,
              std::shared_ptr<JobCaller> caller);

  struct Impl;
  // Shared with the callers' marks, which reach a waiting job only while
  // the pool lives.
  std::shared_ptr<Impl> impl_;
};

// The program's one blocking pool, created on first use and never torn down
// (a job stuck on a device must not hold up the program's exit):
// `program_pool_threads` threads, `program_pool_local_reserve` of them kept
// for local work, and of the rest each family's `program_peer_reserves`
// kept for that family.
inline constexpr std::size_t program_pool_threads = 64;
inline constexpr std::size_t program_pool_local_reserve = 16;
// Sized by how many calls of a family a shop makes at once: every counter
// posts to the books and lists from them; a counter waits on its terminal;
// the cloud API and MyInvois serve a few submissions and checks at a time;
// the WhatsApp sender drives one browser.
inline constexpr PeerReserves program_peer_reserves = {
    8,  // accounting
    4,  // cloud_api
    3,  // myinvois
    4,  // terminals
    2,  // malls
    1,  // center
    2,  // mail
    1,  // whatsapp
    3,  // hosted
};
BlockingPool& blocking_pool();

}  // namespace vontrel::shared
