#include "commands/invoke.hpp"

#include <mutex>

#include "shared/json_writer.hpp"

namespace vontrel::commands {

struct Resolver::State {
  std::mutex mutex;
  Callback callback;
  bool answered = false;
};

Resolver::Resolver(Callback callback) : state_(std::make_shared<State>()) {
  state_->callback = std::move(callback);
}

void Resolver::answer(InvokeReply reply) {
  if (!state_) return;
  Callback callback;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    callback = std::move(state_->callback);
  }
  if (callback) callback(std::move(reply));
}

void Resolver::resolve(const Json& value) { answer({true, shared::to_compact_json(value)}); }

void Resolver::reject(std::string_view message) { answer({false, std::string(message)}); }

bool Resolver::answered() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

}  // namespace vontrel::commands
