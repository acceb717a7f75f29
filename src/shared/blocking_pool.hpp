#pragma once
// The blocking pool: a fixed set of threads for work that blocks (database
// bodies, files, serial devices, SMTP, child processes). A job that throws
// or never runs does not take the program down: its caller receives the
// task's failure text instead of a value and words it by its own rule.
// Boost.Asio stays inside the .cpp.
#include <array>
#include <atomic>
#include <chrono>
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
// family's other peers (PeerPlaces).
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

// How the places a family can reach are shared among the peers its jobs
// name. A job names its peer as its request names it (an accounting
// server's host and port as typed): that is all there is before the name
// is looked up, and the lookup is where a dead server may hang. A server
// may go by many names, each a peer of its own here, so no fixed share of
// one peer keeps the places of another; two rules hold instead.
//
// A peer's jobs take at most the places over one more than the peers of
// its kind with jobs running, at least one (peer_share): a peer alone takes
// half, and each peer more that has jobs running shrinks every share, so
// that the names running leave places for one more. The kinds are the
// peers that answered within `answered_lately` and those that did not:
// dead names, however many, never shrink a live server's share, whose
// counters post several at a time.
//
// A part of the places stays free for the peers that answered within
// `answered_lately`, less the places their jobs already hold
// (answered_keep): a peer not heard from lately takes a place only while
// more than that stay free. Dead names, however many, then never take the
// places of a server that answered lately: a quarter, 7 of the accounting
// family's 28, is more than a shop's counters post at once (a posting
// holds its place well under a second), and leaves three quarters to
// servers not heard from yet, as every server is at the day's first call.
//
// What the rules cannot hold: a server not heard from within
// `answered_lately` (the day's first posting, a quiet shop) is one name
// among the dead ones, and once they hold the three quarters it waits until
// one of their calls gives up; a server that answered and then died keeps
// its mark until `answered_lately` has passed, and its calls share the kept
// places with the live ones meanwhile. Jobs that name no peer are held by
// neither rule.
inline constexpr std::size_t answered_keep_part = 4;
// Longer than the longest a call to a dead server holds its place (the
// attach, dead-peer and ending limits, 50 s in all), so that a live
// server's mark outlasts the dead calls that took the places after its
// last answer; short enough that a server that died keeps the mark of its
// last answer no longer than a call's bound beyond it.
inline constexpr std::chrono::seconds answered_lately{60};

// What the rule reads of a family, for a job that names its peer.
struct PeerPlaces {
  std::size_t reach = 0;          // the places the family can reach: its own and the shared ones
  std::size_t free = 0;           // of those, the free ones now
  std::size_t peers_running = 0;  // peers of this one's kind with jobs running, this one among them if it has any
  std::size_t held = 0;           // the places this peer's jobs hold
  bool answered = false;          // this peer answered within answered_lately
  std::size_t answered_held = 0;  // the places jobs of peers that answered within answered_lately hold
};
// The most places one peer's jobs take while `peers_running` peers of its
// kind have jobs running: reach / (peers_running + 1), at least one.
std::size_t peer_share(std::size_t reach, std::size_t peers_running);
// The places kept for peers that answered lately: reach / answered_keep_part,
// at least one.
std::size_t answered_keep(std::size_t reach);
// Whether a job that names its peer takes a free place now.
bool peer_may_take_place(const PeerPlaces& places);
// Whether a peer that answered at `answered` counts as answered at `now`:
// up to answered_lately after it, that moment included.
bool answered_lately_at(std::chrono::steady_clock::time_point answered, std::chrono::steady_clock::time_point now);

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
  // names its peer waits as well while peer_may_take_place() says no (its
  // peer's share is running, or the free places are kept for peers that
  // answered lately), and the place it would have taken goes to the first
  // waiting job that may take it.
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
  // The most places the jobs of one named peer of `family` take while no
  // other peer's jobs run: half the places the family can reach (its own
  // and the shared ones), at least one.
  std::size_t peer_share(PeerFamily family) const;

  // The job on this thread heard from the peer it names (the server
  // answered its attach): that peer counts as answered for answered_lately
  // in the pool that runs the job. Nothing on a thread that runs no job
  // naming a peer.
  static void job_peer_answered();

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
