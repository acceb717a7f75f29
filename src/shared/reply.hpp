#pragma once
// The one answer to a command call. The shell makes one for each call a page
// makes and the command layer answers through it; nothing here knows about
// GTK, the web view or the dispatcher.
//
// Copies share one answer: the first of resolve/reject wins, later ones do
// nothing. A call whose last copy is dropped without an answer is rejected
// with unanswered_call_text, so the page's promise never hangs. Safe from
// any thread; the sink runs on the thread that answers (or drops the last
// copy) and moves the answer to where it belongs.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shared/answer_text.hpp"
#include "shared/json.hpp"

namespace vontrel {

inline constexpr std::string_view unanswered_call_text = "The command ended without an answer";

class Reply {
 public:
  // sink(ok, text): ok → text is the compact JSON text of the value; not
  // ok → text is the plain error message the promise rejects with.
  using Sink = std::function<void(bool ok, std::string text)>;
  // Takes a resolving answer as it is read, so that its byte arrays are
  // written out as the reader goes; without it the sink gets the text whole.
  using AnswerSink = std::function<void(shared::AnswerText answer)>;

  // Answers nowhere, and counts as answered.
  Reply() = default;
  explicit Reply(Sink sink, AnswerSink answer_sink = {});

  // Resolves with `json_text`, which must be JSON text already.
  void resolve_json(std::string json_text) const;
  // Resolves with the compact JSON text of `value`.
  void resolve(const Json& value) const;
  // The same, with the value's byte arrays moved into the answer.
  void resolve(Json&& value) const;
  void resolve_answer(shared::AnswerText answer) const;
  // Rejects with `message`, unchanged.
  void reject(std::string_view message) const;
  bool answered() const;

 private:
  void answer(bool resolved, std::string text) const;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vontrel
