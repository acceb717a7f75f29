#include "shared/reply.hpp"

#include <mutex>
#include <utility>

#include "shared/json_writer.hpp"

namespace vontrel {

struct Reply::State {
  std::mutex mutex;
  Sink sink;
  AnswerSink answer_sink;
  bool answered = false;

  ~State() {
    if (!answered && sink) sink(false, std::string(unanswered_call_text));
  }
};

Reply::Reply(Sink sink, AnswerSink answer_sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->answer_sink = std::move(answer_sink);
}

void Reply::resolve_json(std::string json_text) const { answer(true, std::move(json_text)); }

void Reply::resolve(const Json& value) const { answer(true, shared::to_compact_json(value)); }

void Reply::resolve(Json&& value) const { resolve_answer(shared::AnswerText::of_value(std::move(value))); }

void Reply::resolve_answer(shared::AnswerText answer) const {
  if (!state_) return;
  Sink sink;
  AnswerSink answer_sink;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
    answer_sink = std::move(state_->answer_sink);
  }
  if (answer_sink) {
    answer_sink(std::move(answer));
  } else if (sink) {
    sink(true, std::move(answer).whole());
  }
}

void Reply::reject(std::string_view message) const { answer(false, std::string(message)); }

// The call settles once: the first answer takes the sink, later ones find it
// gone.
void Reply::answer(bool resolved, std::string text) const {
  if (!state_) return;
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
    state_->answer_sink = nullptr;
  }
  if (sink) sink(resolved, std::move(text));
}

bool Reply::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

}  // namespace vontrel
