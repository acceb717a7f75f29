/*
 * Tracks export jobs by id and answers start, progress and cancel requests. Both start and status
 * go through lookup, which validates the id, purges idle jobs and finds or creates the entry under
 * the mutex. They then use the job's atomics without that mutex; the shared pointer keeps a job
 * alive for its holders even after remove.
 */
#include "import_export/qoh_jobs.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::import_export {

bool qoh_job_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  for (char c : id) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '_' && c != '-') return false;
  }
  return true;
}

Result<QohJobPtr> QohJobTable::lookup(std::string_view id, bool create) {
  if (!qoh_job_id_valid(id)) return fail("Invalid QOH calculation identifier");
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  // Purging comes before the search and the capacity check, so expired jobs make room and an
  // expired id starts afresh without its old cancelled flag.
  std::erase_if(jobs_, [now](const auto& entry) {
    const QohJob& job = *entry.second;
    return !job.running.load() &&
           std::chrono::duration_cast<std::chrono::seconds>(now - job.created) >= qoh_job_idle_lifetime;
  });
  if (auto found = jobs_.find(std::string(id)); found != jobs_.end()) return found->second;
  if (!create) return QohJobPtr();
  if (jobs_.size() >= qoh_job_capacity) return fail("Too many active QOH calculations");
  auto job = std::make_shared<QohJob>(now);
  jobs_.emplace(std::string(id), job);
  return job;
}

Result<QohJobPtr> QohJobTable::start(std::string_view id) {
  auto job = lookup(id, true);
  if (!job) return job;
  // exchange sets the flag and returns the old value in one step, so of two simultaneous starts
  // only one succeeds.
  if ((*job)->running.exchange(true)) return fail("QOH calculation is already running");
  return job;
}

Result<Json> QohJobTable::status(std::string_view id, bool cancel) {
  auto job = lookup(id, cancel);
  if (!job) return std::unexpected(job.error());
  if (!*job) return Json{{"running", false}, {"processed", 0}, {"total", 0}};
  if (cancel) (*job)->cancelled.store(true);
  return Json{{"running", (*job)->running.load()},
              {"cancelled", (*job)->cancelled.load()},
              {"processed", (*job)->processed.load()},
              {"total", (*job)->total.load()}};
}

void QohJobTable::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(std::string(id));
}

Result<void> qoh_job_check_stopped(const QohJob* job) {
  if (job != nullptr && job->cancelled.load()) return fail("QOH calculation stopped");
  return {};
}

}  // namespace vontrel::import_export
