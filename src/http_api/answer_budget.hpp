#pragma once
// The bytes of outside answers that the program holds at once. Each call's
// own limit bounds one answer, but many calls run side by side (the blocking
// pool runs dozens), and a caller may hold answers while it makes more
// calls; only a bound on their sum keeps the process's memory within what a
// till has. The bound is on the process's memory, so it is the process's:
// one budget for each running program (the point of sale, the center agent,
// a test), whichever library makes the call.
//
// Contract: a call takes bytes as it reads them, from its first read, and
// gives them back when its answer text is dropped. Taking never waits: a
// call that would pass the budget fails at once with
// answer_budget_exceeded_text(), since its caller may itself hold answers
// that only its own progress releases. Safe on any thread.
#include <atomic>
#include <cstddef>
#include <expected>
#include <string>

#include "records/json_answer.hpp"
#include "records/read_error.hpp"

namespace vontrel::http_api {

// What the point of sale holds of outside answers at most: room for the
// largest answer a call accepts (64 MiB), several at once, with the process
// well under half a gigabyte when every call of the pool is reading one.
inline constexpr std::size_t outside_answer_budget_bytes = 256 * 1024 * 1024;

class AnswerBudget {
 public:
  explicit AnswerBudget(std::size_t bytes) : bytes_(bytes) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  std::size_t bytes() const { return bytes_; }
  std::size_t in_flight() const { return in_flight_.load(); }
  // Takes `count` more bytes; false, with nothing taken, when that would
  // pass the budget.
  bool take(std::size_t count);
  void give_back(std::size_t count);

 private:
  const std::size_t bytes_;
  std::atomic<std::size_t> in_flight_{0};
};

// The process's budget of outside answer bytes.
AnswerBudget& outside_answer_budget();

// "Outside answers exceed the program's memory budget ({bytes} bytes)".
std::string answer_budget_exceeded_text(std::size_t budget_bytes);

// The bytes one answer holds of the budget, given back when it goes.
class AnswerBytes {
 public:
  AnswerBytes() = default;
  explicit AnswerBytes(AnswerBudget& budget) : budget_(&budget) {}
  AnswerBytes(AnswerBytes&& other) noexcept;
  AnswerBytes& operator=(AnswerBytes&& other) noexcept;
  // The bytes belong to one text: they move with it, never copied.
  AnswerBytes(const AnswerBytes&) = delete;
  AnswerBytes& operator=(const AnswerBytes&) = delete;
  ~AnswerBytes() { release(); }

  // Holds `count` bytes in all (never fewer than now); false, holding what
  // it held, when the budget has no room for the rest.
  bool hold(std::size_t count);
  std::size_t held() const { return held_; }
  // Gives back what it holds above `count`.
  void let_go_to(std::size_t count);
  void release();

 private:
  AnswerBudget* budget_ = nullptr;
  std::size_t held_ = 0;
};

// Makes room in an answer's text for `more` bytes, holding the room (and
// `besides`, the rest of the answer held, such as its head) of the budget:
// what the text takes of memory is its room, not its size. The room grows
// to `announced` at once when that length is known (0: unknown), else
// doubles, and never past `most`. While the text moves, its old room and
// its new one are both held. False, with the text and what is held
// unchanged, when the budget has no room.
bool answer_room_make(std::string& text, std::size_t more, std::size_t announced, std::size_t most, std::size_t besides,
                      AnswerBytes& bytes);

// An answer's text read in place (records/json_answer.hpp), the answer
// holding the text's bytes of the budget for as long as it lives. On a
// failure the text and its bytes both stay with the caller, so the text is
// counted for as long as the caller keeps it.
std::expected<records::JsonAnswer, records::ReadError> answer_read_in_place(std::string&& text, AnswerBytes&& bytes);

}  // namespace vontrel::http_api
