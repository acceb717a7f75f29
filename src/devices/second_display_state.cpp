/*
 * Holds one JSON event as the current state and counts its changes. A reader registers a wake-up
 * with the revision it last saw, waits outside this class, then reads; a write replaces the state
 * or sets its theme, raises the revision and wakes the readers. A read can change the state too,
 * once a payment screen has run out. The state may be any JSON value, null included, so keys are
 * looked up only after a check for an object.
 */
#include "devices/second_display_state.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "shell/second_display_rules.hpp"

namespace vontrel::devices {

namespace {

Json empty_totals() {
  Json totals = Json::object();
  totals["total"] = 0;
  totals["totalQty"] = 0;
  totals["totalItems"] = 0;
  return totals;
}

Json initial_state() {
  Json state = Json::object();
  state["type"] = "idle";
  state["cart"] = Json::array();
  state["totals"] = empty_totals();
  state["settings"] = Json::object();
  Json theme = Json::object();
  theme["theme"] = "cerberus";
  theme["dark"] = true;
  state["theme"] = theme;
  state["updatedAt"] = 0;
  return state;
}

// The string check comes before get_ref, which throws on another type; a null state or a numeric
// "type" simply gives false.
bool has_type(const Json& event, std::string_view type) {
  if (!event.is_object()) return false;
  auto it = event.find("type");
  return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

}  // namespace

SecondDisplayState::SecondDisplayState() : state_(initial_state()) {}

void SecondDisplayState::raise_revision() {
  ++revision_;
  // The map is emptied before the calls, so each reader is woken once and its later unwatch finds
  // nothing to erase.
  auto woken = std::exchange(watchers_, {});
  // A wake only hands the reader back to its server's loop; it never comes
  // back here, so calling it under the lock is safe.
  for (auto& [id, wake] : woken) wake();
}

std::uint64_t SecondDisplayState::revision() {
  std::lock_guard lock(mutex_);
  return revision_;
}

std::size_t SecondDisplayState::waiting_readers() {
  std::lock_guard lock(mutex_);
  return watchers_.size();
}

std::function<void()> SecondDisplayState::second_display_watch(std::optional<std::uint64_t> since,
                                                               std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  // Compared under the same lock that registers the reader, so no change can slip in between. With
  // revision 5, a reader that saw 4 gets an empty function and reads at once.
  if (!since || *since != revision_) return {};
  const std::uint64_t id = next_watch_++;
  watchers_.emplace(id, std::move(wake));
  // Takes the lock itself, so it must not run inside a wake, and it holds this, so it must not
  // outlive the object.
  return [this, id] {
    std::lock_guard unwatch_lock(mutex_);
    watchers_.erase(id);
  };
}

Json SecondDisplayState::second_display_state_read() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = shell::unix_millis_now();
  if (has_type(state_, "payment-done") && shell::second_display_change_due(state_, now)) {
    Json next = Json::object();
    next["type"] = "cart-update";
    next["cart"] = Json::array();
    next["totals"] = empty_totals();
    auto settings = state_.find("settings");
    next["settings"] = settings != state_.end() ? *settings : Json::object();
    next["updatedAt"] = now;
    state_ = std::move(next);
    raise_revision();
  }
  // The revision goes into the copy, never into state_. A state that is not an object is answered
  // as the revision alone.
  Json copy = state_.is_object() ? state_ : Json::object();
  copy["revision"] = revision_;
  return copy;
}

Json SecondDisplayState::second_display_state_write(Json payload) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = shell::unix_millis_now();
  // Decided before anything is touched: a kept payment screen leaves the revision as it is and
  // wakes nobody.
  if (shell::keep_payment_done_screen(state_, payload, now)) {
    Json kept = Json::object();
    kept["ok"] = true;
    kept["keptPayment"] = true;
    return kept;
  }
  // A time sent by the caller wins over the server's clock.
  if (payload.is_object() && !payload.contains("updatedAt")) payload["updatedAt"] = now;
  if (has_type(payload, "theme-update")) {
    // Built from defaults, not from the old theme: after dark=false, an update with just a name
    // brings back dark=true.
    Json theme = Json::object();
    auto name = payload.find("theme");
    theme["theme"] = name != payload.end() ? *name : Json("cerberus");
    auto dark = payload.find("dark");
    theme["dark"] = dark != payload.end() ? *dark : Json(true);
    if (auto vars = payload.find("vars"); vars != payload.end() && vars->is_object()) theme["vars"] = *vars;
    if (state_.is_object()) {
      state_["theme"] = std::move(theme);
      state_["updatedAt"] = payload["updatedAt"];
    }
  } else {
    // An event without a theme inherits the current one, so a cart update does not reset the
    // display's look.
    if (payload.is_object() && !payload.contains("theme") && state_.is_object()) {
      if (auto old = state_.find("theme"); old != state_.end()) payload["theme"] = *old;
    }
    state_ = std::move(payload);
  }
  raise_revision();
  Json ok = Json::object();
  ok["ok"] = true;
  return ok;
}

}  // namespace vontrel::devices
