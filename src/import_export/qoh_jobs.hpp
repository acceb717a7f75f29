#pragma once
// The quantity-on-hand jobs of the balance export: one entry per tracked
// export, so that the front end can poll its progress and cancel it through
// further requests while the export itself still runs.
//
// Lock order and contracts: the table's mutex is held only for a lookup
// (with its purge and a possible creation) or a removal, never while the
// export touches the database. A job's counters and flags are atomics read
// and written without that mutex.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

using QohClock = std::function<std::chrono::steady_clock::time_point()>;

struct QohJob {
  explicit QohJob(std::chrono::steady_clock::time_point created_at) : created(created_at) {}
  const std::chrono::steady_clock::time_point created;
  std::atomic<std::uint64_t> processed{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancelled{false};  // never cleared
  std::atomic<bool> running{false};    // never cleared
};
using QohJobPtr = std::shared_ptr<QohJob>;

inline constexpr std::size_t qoh_job_capacity = 256;
// A job that never started is forgotten this long after its creation.
inline constexpr std::chrono::seconds qoh_job_idle_lifetime{300};

// 1 to 80 bytes of ASCII letters, digits, "_" and "-".
bool qoh_job_id_valid(std::string_view id);

class QohJobTable {
 public:
  explicit QohJobTable(QohClock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}
  QohJobTable(const QohJobTable&) = delete;
  QohJobTable& operator=(const QohJobTable&) = delete;

  // The id's job; none when it is absent and `create` is false. Purges the
  // idle jobs first. Failures: "Invalid QOH calculation identifier" (the
  // table untouched), "Too many active QOH calculations".
  Result<QohJobPtr> lookup(std::string_view id, bool create);
  // The id's job (created when absent), marked running by this call.
  // Failure as lookup, or "QOH calculation is already running".
  Result<QohJobPtr> start(std::string_view id);
  // {"running", "cancelled", "processed", "total"} of the id's job, after
  // setting its cancelled flag when `cancel` (a cancel creates the job when
  // it is absent); {"running": false, "processed": 0, "total": 0} for a
  // progress request of an absent id.
  Result<Json> status(std::string_view id, bool cancel);
  void remove(std::string_view id);

 private:
  QohClock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, QohJobPtr> jobs_;
};

// "QOH calculation stopped" when the job is cancelled; nothing without a job.
Result<void> qoh_job_check_stopped(const QohJob* job);

// Removes a started job from its table when the export's handling ends,
// however it ends.
class QohJobRemoval {
 public:
  QohJobRemoval(QohJobTable& table, std::string id) : table_(&table), id_(std::move(id)) {}
  QohJobRemoval(const QohJobRemoval&) = delete;
  QohJobRemoval& operator=(const QohJobRemoval&) = delete;
  ~QohJobRemoval() { table_->remove(id_); }

 private:
  QohJobTable* table_;
  std::string id_;
};

}  // namespace vontrel::import_export
