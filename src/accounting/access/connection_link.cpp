#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/fb_client.hpp"
#include "accounting/access/native_connection.hpp"
#include "accounting/access/own_tables.hpp"

namespace vontrel::accounting::native_client {

Error NativeConnection::status_error(const ISC_STATUS* status) {
  const CallDeadline::Ended ended = deadline_.ended();
  if (!link_lost_ && ended == CallDeadline::Ended::no && !fb_status_network_lost(status)) {
    if (fb_status_own_table_missing(status)) return Error(fb_status_text(lib_, status), ErrorKind::set_up_missing);
    if (const std::optional<FbMissingRight> missing = fb_status_missing_right(status);
        missing && own_table(missing->object)) {
      return Error(fmt::format("{}; {}", fb_status_text(lib_, status), missing_right_advice(*missing, link_.user)));
    }
    switch (fb_status_lock_failure(status)) {
      case FbLockFailure::conflict:
        return Error(fb_status_text(lib_, status), ErrorKind::lock_conflict);
      case FbLockFailure::wait_ended:
        return Error(fb_status_text(lib_, status), ErrorKind::lock_wait_ended);
      case FbLockFailure::none:
        break;
    }
    return Error(fb_status_text(lib_, status));
  }
  if (!link_lost_) {
    link_lost_ = true;
    if (link_.attachment_id != 0) attachment_abandoned(link_.attach_name, link_.attachment_id);
  }
  const std::string stopped = ended == CallDeadline::Ended::call ? call_limit_text(link_.server)
                              : ended == CallDeadline::Ended::step
                                  ? ending_limit_text(link_.server, step_, ending_limit_)
                                  : fmt::format("io error: the accounting server {} stopped answering", link_.server);
  // Whether anything was written is the caller's to say: it knows whether
  // the transaction was its posting. A read that wrote nothing only stopped.
  if (committing_) return Error(stopped + " before it confirmed the commit", ErrorKind::peer_lost);
  if (!wrote_) return Error(stopped + "; the read stopped", ErrorKind::peer_lost);
  return Error(stopped, ErrorKind::peer_lost);
}

bool fb_status_own_table_missing(const ISC_STATUS* status) {
  const std::optional<std::string> unknown = fb_status_unknown_table(status);
  // A table named by its number alone was dropped under the operation
  // after the statement found it; only the program's own come and go.
  return unknown && (own_table(*unknown) || unknown->starts_with("id "));
}

std::string missing_right_advice(const FbMissingRight& missing, const std::string& user) {
  // A posting reads and writes the program's tables: one right granted
  // alone would only move the refusal to the next statement, and so would
  // the rights on one table alone move it to the next table. Which of the
  // others the database holds is not known here: the advice names both ways.
  std::string others;
  for (std::string_view table : own_tables) {
    if (table == missing.object) continue;
    others += fmt::format("{}{}", others.empty() ? "" : ", ", table);
  }
  const bool create = missing.right == "CREATE";
  const std::string grant = create ? fmt::format("GRANT CREATE TABLE TO USER {}", user)
                                   : fmt::format("GRANT ALL ON {} TO USER {}", missing.object, user);
  const std::string rest =
      create ? fmt::format("every right on each other table of the program's own that the database holds ({}: GRANT "
                           "ALL ON it TO USER {})",
                           others, user)
             : fmt::format("the same on each other table of the program's own ({}) where the database holds it, or "
                           "else the right to create it (GRANT CREATE TABLE TO USER {})",
                           others, user);
  return fmt::format("the login {} lacks the {} right on {}, a table of the program's own, which it reads and "
                     "writes: have the database's administrator grant it ({}), and {}",
                     user, missing.right, missing.object, grant, rest);
}

std::string call_limit_text(const std::string& server) {
  return fmt::format("io error: the accounting server {} did not answer within the call's limit", server);
}

std::string ending_limit_text(const std::string& server, std::string_view step, std::chrono::milliseconds limit) {
  return fmt::format("io error: the accounting server {} did not answer the {} within {} ms", server, step,
                     limit.count());
}

struct CallDeadline::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  Ended ended = Ended::no;
  std::optional<std::chrono::steady_clock::time_point> call_end;
  std::optional<std::chrono::steady_clock::time_point> step_end;
  // The attachment's handle as the attach gave it, and whether it was
  // detached since.
  isc_db_handle handle = 0;
  bool detached = false;
  std::thread thread;
};

CallDeadline::CallDeadline(const FbLibrary& library, isc_db_handle db)
    : state_(std::make_shared<State>()), library_(library) {
  state_->handle = db;
}

void CallDeadline::start() {
  auto cancel = VONTREL_FB_ENTRY(library_, fb_cancel_operation);
  state_->thread = std::thread([state = state_.get(), cancel] {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
      std::optional<std::chrono::steady_clock::time_point> end = state->call_end;
      if (state->step_end && (!end || *state->step_end < *end)) end = state->step_end;
      if (!end) {
        state->changed.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < *end) {
        state->changed.wait_until(lock, *end);
        continue;
      }
      state->ended = state->call_end && *state->call_end <= *end ? Ended::call : Ended::step;
      // The library's abort closes its side of the connection without a
      // word to the server, which may not be reading: a wait on the
      // connection ends at once. It runs under the lock, so that the
      // watcher's end and detached() wait for it.
      if (cancel && !state->detached) {
        ISC_STATUS_ARRAY ignored{};
        isc_db_handle handle = state->handle;
        (void)(**cancel)(ignored, &handle, fb_cancel_abort);
      }
      return;
    }
  });
}

void CallDeadline::call_ends_at(std::chrono::steady_clock::time_point deadline) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->call_end = deadline;
    if (!state_->thread.joinable()) start();
  }
  state_->changed.notify_all();
}

void CallDeadline::step_ends_at(std::chrono::steady_clock::time_point end) {
  {
    const std::lock_guard lock(state_->mutex);
    // A call's end that comes first bounds the step already.
    if (state_->ended != Ended::no || (state_->call_end && *state_->call_end <= end)) return;
    state_->step_end = end;
    if (!state_->thread.joinable()) start();
  }
  state_->changed.notify_all();
}

void CallDeadline::step_done() {
  // The watcher wakes at the step's end all the same and finds it gone.
  const std::lock_guard lock(state_->mutex);
  state_->step_end.reset();
}

void CallDeadline::detached() {
  const std::lock_guard lock(state_->mutex);
  state_->detached = true;
}

CallDeadline::~CallDeadline() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

CallDeadline::Ended CallDeadline::ended() const {
  const std::lock_guard lock(state_->mutex);
  return state_->ended;
}

void NativeConnection::end_at(std::chrono::steady_clock::time_point deadline) { deadline_.call_ends_at(deadline); }

bool NativeConnection::identify() {
  link_.attachment_id = attachment_id_of(lib_, &db_);
  return deadline_.ended() == CallDeadline::Ended::no;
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
