#include "accounting/access/abandoned_attachments.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "accounting/access/connection.hpp"
#include "shared/blocking_pool.hpp"

namespace vontrel::accounting {
namespace {

struct Abandoned {
  std::string attach_name;
  std::int64_t id = 0;
};

struct AbandonedList {
  std::mutex mutex;
  std::condition_variable rested;
  std::deque<Abandoned> entries;
  // The databases whose attachments are to be ended, with the settings of
  // the connection that showed the link is back.
  std::map<std::string, AccountingDbSettings> due;
  bool ending = false;  // the worker's job is queued or runs
  bool stopping = false;
};

// Never torn down: an end the program's stop left running still reaches it.
AbandonedList& abandoned_list() {
  static AbandonedList* const list = new AbandonedList;
  return *list;
}

// The worker's own connections end nothing on their attach: it ends them.
thread_local bool on_the_worker = false;

void note_locked(AbandonedList& list, std::string_view attach_name, std::int64_t id) {
  if (list.entries.size() >= abandoned_attachments_kept) list.entries.pop_front();
  list.entries.push_back(Abandoned{std::string(attach_name), id});
}

std::vector<std::int64_t> take_locked(AbandonedList& list, std::string_view attach_name) {
  std::vector<std::int64_t> taken;
  std::erase_if(list.entries, [&](const Abandoned& entry) {
    if (entry.attach_name != attach_name) return false;
    taken.push_back(entry.id);
    return true;
  });
  return taken;
}

void rest_locked(AbandonedList& list) {
  list.ending = false;
  list.rested.notify_all();
}

// Deleting an attachment's monitoring row ends it on the server; one the
// server ended already is no longer listed and deletes nothing.
Result<void> end_attachment(Connection& connection, std::int64_t id) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  const std::vector<SqlParam> params{SqlParam(id)};
  auto ended = connection.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?", params);
  if (!ended) return std::unexpected(ended.error());
  return transaction->commit(false);
}

// Ends `ids` of `attach_name` on a connection of the worker's own; those a
// failed attach or a lost link left unended are noted again.
void end_on_own_connection(const AccountingDbSettings& settings, const std::string& attach_name,
                           const std::vector<std::int64_t>& ids) {
  AccountingLinkLimits limits = accounting_link_limits();
  limits.call_deadline = std::chrono::steady_clock::now() + limits.attach + limits.dead_peer + call_slack;
  std::size_t ended = 0;
  if (auto connection = ardenoacc_connect_limited(settings, limits)) {
    for (; ended < ids.size(); ++ended) {
      auto end = end_attachment(*connection, ids[ended]);
      if (!end && end.error().kind == ErrorKind::peer_lost) break;
    }
  }
  if (ended == ids.size()) return;
  AbandonedList& list = abandoned_list();
  const std::lock_guard lock(list.mutex);
  for (std::size_t i = ended; i < ids.size(); ++i) note_locked(list, attach_name, ids[i]);
}

// The worker: the due databases one after another, until none is left or
// the program stops.
void end_due() {
  on_the_worker = true;
  AbandonedList& list = abandoned_list();
  for (;;) {
    AccountingDbSettings settings;
    std::string attach_name;
    std::vector<std::int64_t> ids;
    {
      const std::lock_guard lock(list.mutex);
      if (list.stopping || list.due.empty()) {
        rest_locked(list);
        return;
      }
      auto next = list.due.extract(list.due.begin());
      attach_name = std::move(next.key());
      settings = std::move(next.mapped());
      ids = take_locked(list, attach_name);
    }
    if (!ids.empty()) end_on_own_connection(settings, attach_name, ids);
  }
}

}  // namespace

void attachment_abandoned(std::string_view attach_name, std::int64_t id) {
  AbandonedList& list = abandoned_list();
  const std::lock_guard lock(list.mutex);
  note_locked(list, attach_name, id);
}

std::vector<std::int64_t> abandoned_attachments_take(std::string_view attach_name) {
  AbandonedList& list = abandoned_list();
  const std::lock_guard lock(list.mutex);
  return take_locked(list, attach_name);
}

void abandoned_attachments_end(const AccountingDbSettings& settings, const std::string& attach_name) {
  if (on_the_worker) return;
  AbandonedList& list = abandoned_list();
  {
    const std::lock_guard lock(list.mutex);
    if (list.stopping) return;
    const bool noted = std::any_of(list.entries.begin(), list.entries.end(),
                                   [&](const Abandoned& entry) { return entry.attach_name == attach_name; });
    // While the worker runs, the link shown back makes it look again: an
    // end it is cutting short is noted again only after it took the list.
    if (!noted && !list.ending) return;
    list.due.insert_or_assign(attach_name, settings);
    if (list.ending) return;
    list.ending = true;
  }
  // A job the pool never runs (its stop) leaves the worker at rest.
  shared::blocking_pool().run_then([] { end_due(); },
                                   [&list](Result<void> outcome) {
                                     if (outcome) return;
                                     const std::lock_guard lock(list.mutex);
                                     rest_locked(list);
                                   },
                                   shared::JobWaits::outside(shared::PeerFamily::accounting));
}

bool abandoned_attachments_stop(std::chrono::steady_clock::time_point by) {
  AbandonedList& list = abandoned_list();
  std::unique_lock lock(list.mutex);
  list.stopping = true;
  return list.rested.wait_until(lock, by, [&] { return !list.ending; });
}

}  // namespace vontrel::accounting
