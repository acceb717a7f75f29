#include "accounting/access/idle_attachments.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/link_limits.hpp"
#include "accounting/access/native_connection.hpp"
#include "shared/sha256.hpp"

namespace vontrel::accounting {
namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
  native_client::IdleAttachmentLogin login;
  native_client::KeptAttachment attachment;
  Clock::time_point since;
};

struct IdleList {
  std::mutex mutex;
  std::condition_variable changed;
  // Oldest first: the sweeper ends them from the front, a take uses the
  // newest of its login.
  std::vector<Kept> kept;
  std::chrono::milliseconds keep_for{0};
  bool stopped = false;
  // The sweeper runs while anything is kept, and ends when nothing is.
  std::thread sweeper;
  bool sweeping = false;
};

// Never destroyed: a sweeper still detaching at the program's end must not
// meet its list torn down.
IdleList& idle_list() {
  static auto* list = new IdleList;
  return *list;
}

// Detaches within `limit`: a server that stopped answering holds the detach
// no longer, the link ended under it.
void detach_within(native_client::KeptAttachment& attachment, std::chrono::milliseconds limit) {
  auto detach = VONTREL_FB_ENTRY(attachment.library, isc_detach_database);
  if (!detach) return;
  const native_client::CallDeadline deadline(attachment.library, &attachment.db, Clock::now() + limit);
  ISC_STATUS_ARRAY status{};
  (void)(*detach)(status, &attachment.db);
  attachment.db = 0;
}

// Whether the attachment's server still answers it, within `limit`. One that
// does not is detached, and noted as abandoned when its link was lost, so
// the next connection ends what the server still holds of it.
bool still_answers(native_client::KeptAttachment& attachment, std::chrono::milliseconds limit) {
  auto ping = VONTREL_FB_ENTRY(attachment.library, fb_ping);
  if (!ping) {
    detach_within(attachment, limit);
    return false;
  }
  ISC_STATUS_ARRAY status{};
  bool answered = false;
  bool ended = false;
  {
    const native_client::CallDeadline deadline(attachment.library, &attachment.db, Clock::now() + limit);
    answered = (*ping)(status, &attachment.db) == 0;
    ended = deadline.passed();
  }
  if (answered) return true;
  if ((ended || fb_status_network_lost(status)) && attachment.link.attachment_id != 0) {
    attachment_abandoned(attachment.link.attach_name, attachment.link.attachment_id);
  }
  detach_within(attachment, limit);
  return false;
}

void sweep() {
  IdleList& list = idle_list();
  std::unique_lock lock(list.mutex);
  while (!list.kept.empty()) {
    const Clock::time_point due = list.kept.front().since + list.keep_for;
    if (Clock::now() < due) {
      list.changed.wait_until(lock, due);
      continue;
    }
    Kept ending = std::move(list.kept.front());
    list.kept.erase(list.kept.begin());
    lock.unlock();
    detach_within(ending.attachment, attach_answer_limit);
    lock.lock();
  }
  list.sweeping = false;
  list.changed.notify_all();
}

}  // namespace

native_client::IdleAttachmentLogin native_client::idle_attachment_login(const std::string& library_file,
                                                                        const AccountingDbSettings& settings) {
  return native_client::IdleAttachmentLogin{
      .library_file = library_file,
      .database = settings.database,
      .user = settings.user,
      .password_digest = shared::sha256_hex(settings.password),
  };
}

void idle_attachments_keep_for(std::chrono::milliseconds keep_for) {
  IdleList& list = idle_list();
  std::unique_lock lock(list.mutex);
  if (list.stopped) return;
  list.keep_for = std::max(keep_for, std::chrono::milliseconds::zero());
  list.changed.notify_all();
  if (list.keep_for > std::chrono::milliseconds::zero()) return;
  // Off: what is kept is detached before this returns, each within its
  // limit.
  list.changed.wait(lock, [&] { return !list.sweeping; });
  if (list.sweeper.joinable()) list.sweeper.join();
}

std::optional<native_client::KeptAttachment> native_client::idle_attachment_take(
    const IdleAttachmentLogin& login, std::chrono::milliseconds limit,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  IdleList& list = idle_list();
  for (;;) {
    std::optional<native_client::KeptAttachment> found;
    {
      const std::lock_guard lock(list.mutex);
      const auto newest = std::find_if(list.kept.rbegin(), list.kept.rend(),
                                       [&](const Kept& kept) { return kept.login == login; });
      if (newest == list.kept.rend()) return std::nullopt;
      found = std::move(newest->attachment);
      list.kept.erase(std::next(newest).base());
      list.changed.notify_all();
    }
    std::chrono::milliseconds left = limit;
    if (deadline) left = std::min(left, time_left(*deadline));
    if (still_answers(*found, left)) return found;
  }
}

bool native_client::idle_attachment_keep(const IdleAttachmentLogin& login, KeptAttachment attachment) {
  IdleList& list = idle_list();
  const std::lock_guard lock(list.mutex);
  if (list.stopped || list.keep_for <= std::chrono::milliseconds::zero()) return false;
  if (list.kept.size() >= idle_attachments_kept) return false;
  const auto of_login = std::count_if(list.kept.begin(), list.kept.end(),
                                      [&](const Kept& kept) { return kept.login == login; });
  if (static_cast<std::size_t>(of_login) >= idle_attachments_per_login) return false;
  list.kept.push_back(Kept{login, std::move(attachment), Clock::now()});
  if (!list.sweeping) {
    // A sweeper that found nothing more has let go of the list: it only
    // returns now.
    if (list.sweeper.joinable()) list.sweeper.join();
    list.sweeping = true;
    list.sweeper = std::thread(sweep);
  }
  list.changed.notify_all();
  return true;
}

std::size_t idle_attachments_count() {
  IdleList& list = idle_list();
  const std::lock_guard lock(list.mutex);
  return list.kept.size();
}

bool idle_attachments_stop(std::chrono::steady_clock::time_point by) {
  IdleList& list = idle_list();
  std::unique_lock lock(list.mutex);
  list.stopped = true;
  list.keep_for = std::chrono::milliseconds::zero();
  list.changed.notify_all();
  if (!list.changed.wait_until(lock, by, [&] { return !list.sweeping; })) return false;
  if (list.sweeper.joinable()) list.sweeper.join();
  return true;
}

}  // namespace vontrel::accounting
