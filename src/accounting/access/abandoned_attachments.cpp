#include "accounting/access/abandoned_attachments.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace vontrel::accounting {
namespace {

struct Abandoned {
  std::string attach_name;
  std::int64_t id = 0;
};

struct AbandonedList {
  std::mutex mutex;
  std::deque<Abandoned> entries;
};

AbandonedList& abandoned_list() {
  static AbandonedList list;
  return list;
}

}  // namespace

void attachment_abandoned(std::string_view attach_name, std::int64_t id) {
  AbandonedList& list = abandoned_list();
  const std::lock_guard lock(list.mutex);
  if (list.entries.size() >= abandoned_attachments_kept) list.entries.pop_front();
  list.entries.push_back(Abandoned{std::string(attach_name), id});
}

std::vector<std::int64_t> abandoned_attachments_take(std::string_view attach_name) {
  AbandonedList& list = abandoned_list();
  std::vector<std::int64_t> taken;
  const std::lock_guard lock(list.mutex);
  std::erase_if(list.entries, [&](const Abandoned& entry) {
    if (entry.attach_name != attach_name) return false;
    taken.push_back(entry.id);
    return true;
  });
  return taken;
}

}  // namespace vontrel::accounting
