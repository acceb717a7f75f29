#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/fb_client.hpp"
#include "accounting/access/native_connection.hpp"
#include "accounting/access/own_tables.hpp"

namespace vontrel::accounting::native_client {

Error NativeConnection::status_error(const ISC_STATUS* status) {
  const bool timed_out = deadline_ && deadline_->passed();
  if (!link_lost_ && !timed_out && !fb_status_network_lost(status)) {
    const std::optional<std::string> unknown = fb_status_unknown_table(status);
    if (unknown && own_table(*unknown)) return Error(fb_status_text(lib_, status), ErrorKind::set_up_missing);
    return Error(fb_status_text(lib_, status));
  }
  if (!link_lost_) {
    link_lost_ = true;
    if (link_.attachment_id != 0) attachment_abandoned(link_.attach_name, link_.attachment_id);
  }
  const std::string stopped = timed_out
                                  ? call_limit_text(link_.server)
                                  : fmt::format("io error: the accounting server {} stopped answering", link_.server);
  // Whether anything was written is the caller's to say: it knows whether
  // the transaction was its posting. A read that wrote nothing only stopped.
  if (committing_) return Error(stopped + " before it confirmed the commit", ErrorKind::peer_lost);
  if (!wrote_) return Error(stopped + "; the read stopped", ErrorKind::peer_lost);
  return Error(stopped, ErrorKind::peer_lost);
}

std::string call_limit_text(const std::string& server) {
  return fmt::format("io error: the accounting server {} did not answer within the call's limit", server);
}

struct CallDeadline::State {
  std::mutex mutex;
  std::condition_variable stop;
  bool stopping = false;
  bool passed = false;
  std::thread thread;
};

CallDeadline::CallDeadline(const FbLibrary& library, isc_db_handle* db, std::chrono::steady_clock::time_point deadline)
    : state_(std::make_shared<State>()) {
  auto cancel = VONTREL_FB_ENTRY(library, fb_cancel_operation);
  state_->thread = std::thread([state = state_.get(), cancel, db, deadline] {
    std::unique_lock lock(state->mutex);
    if (state->stop.wait_until(lock, deadline, [&] { return state->stopping; })) return;
    state->passed = true;
    // The library's abort closes its side of the connection without a word
    // to the server, which may not be reading: a wait on the connection
    // ends at once.
    if (cancel) {
      ISC_STATUS_ARRAY ignored{};
      (void)(**cancel)(ignored, db, fb_cancel_abort);
    }
  });
}

CallDeadline::~CallDeadline() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stop.notify_all();
  state_->thread.join();
}

bool CallDeadline::passed() const {
  const std::lock_guard lock(state_->mutex);
  return state_->passed;
}

void NativeConnection::end_at(std::chrono::steady_clock::time_point deadline) {
  deadline_ = std::make_unique<CallDeadline>(lib_, &db_, deadline);
}

bool NativeConnection::identify() {
  link_.attachment_id = attachment_id_of(lib_, &db_);
  return !(deadline_ && deadline_->passed());
}

std::int64_t attachment_id_of(const FbLibrary& library, isc_db_handle* db) {
  auto info = VONTREL_FB_ENTRY(library, isc_database_info);
  if (!info) return 0;
  const char items[] = {isc_info_attachment_id, isc_info_end};
  std::array<char, 32> answer{};
  ISC_STATUS_ARRAY status{};
  if ((*info)(status, db, sizeof items, items, static_cast<short>(answer.size()), answer.data()) != 0) return 0;
  if (answer[0] != isc_info_attachment_id) return 0;
  // The item, a two-byte length, then the number, least significant first.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(answer[i])); };
  const std::size_t length = byte(1) | byte(2) << 8;
  if (length == 0 || length > 8 || 3 + length > answer.size()) return 0;
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < length; ++i) id |= byte(3 + i) << (8 * i);
  return static_cast<std::int64_t>(id);
}

}  // namespace vontrel::accounting::native_client
