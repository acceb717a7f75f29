/*
 * Counts the memory of answer texts against one shared atomic total. An AnswerBytes takes its
 * share through hold and returns it through let_go_to, release or its destructor. Growing a text
 * reserves budget before memory, and reading it hands the share to the parsed answer.
 */
#include "http_api/answer_budget.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

namespace vontrel::http_api {

bool AnswerBudget::take(std::size_t count) {
  std::size_t now = in_flight_.load();
  do {
    // Subtracting keeps a huge `count` from wrapping the sum; it relies on the total never passing
    // bytes_. A failed exchange reloads `now`, so the check runs again.
    if (count > bytes_ - now) return false;
  } while (!in_flight_.compare_exchange_weak(now, now + count));
  return true;
}

void AnswerBudget::give_back(std::size_t count) { in_flight_.fetch_sub(count); }

AnswerBudget& outside_answer_budget() {
  static AnswerBudget budget(outside_answer_budget_bytes);
  return budget;
}

std::string answer_budget_exceeded_text(std::size_t budget_bytes) {
  return fmt::format("Outside answers exceed the program's memory budget ({} bytes)", budget_bytes);
}

// The source is left without a budget, so its destructor gives nothing back and it can hold no
// more.
AnswerBytes::AnswerBytes(AnswerBytes&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), held_(std::exchange(other.held_, 0)) {}

AnswerBytes& AnswerBytes::operator=(AnswerBytes&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool AnswerBytes::hold(std::size_t count) {
  if (count <= held_) return true;
  if (budget_ == nullptr || !budget_->take(count - held_)) return false;
  held_ = count;
  return true;
}

void AnswerBytes::let_go_to(std::size_t count) {
  if (count >= held_) return;
  if (budget_ != nullptr) budget_->give_back(held_ - count);
  held_ = count;
}

void AnswerBytes::release() {
  if (budget_ != nullptr && held_ != 0) budget_->give_back(held_);
  held_ = 0;
}

bool answer_room_make(std::string& text, std::size_t more, std::size_t announced, std::size_t most, std::size_t besides,
                      AnswerBytes& bytes) {
  const std::size_t needed = text.size() + more;
  if (needed <= text.capacity()) return true;
  std::size_t room = announced >= needed ? announced : std::max(needed, 2 * text.capacity());
  // `most` trims only spare room: `needed` wins over it.
  room = std::max(needed, std::min(room, most));
  // While the text moves into its new room, the old room is still there.
  if (!bytes.hold(besides + text.capacity() + room)) return false;
  text.reserve(room);
  // With 10 besides and a full room of 1000, doubling holds 3010 during the move and 2010 after.
  bytes.let_go_to(besides + text.capacity());
  return true;
}

std::expected<records::JsonAnswer, records::ReadError> answer_read_in_place(std::string&& text, AnswerBytes&& bytes) {
  // This second pointer lets the bytes be taken back after a refusal.
  auto held = std::make_shared<AnswerBytes>(std::move(bytes));
  std::shared_ptr<void> keep = held;
  auto answer = records::JsonAnswer::read(std::move(text), std::move(keep));
  // A refused text stays with the caller, and so do its bytes.
  if (!answer) bytes = std::move(*held);
  return answer;
}

}  // namespace vontrel::http_api
