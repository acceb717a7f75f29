#pragma once
// Text whose bytes stay where their owner put them (a string, a buffer a
// library filled): handed on without a copy and kept alive by its last
// holder. A command's argument text can be the size of a shop's database,
// so it is never copied on its way from the page to the command.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vontrel::shared {

class HeldText {
 public:
  HeldText() = default;
  explicit HeldText(std::string text) : HeldText(std::make_shared<std::string>(std::move(text))) {}
  // `owner` keeps the bytes `text` views alive; copies share it.
  HeldText(std::string_view text, std::shared_ptr<const void> owner) : text_(text), owner_(std::move(owner)) {}

  std::string_view view() const { return text_; }

  // The text's bytes to write over: only while this holder alone keeps a
  // text it was given as a string; empty otherwise.
  std::span<char> writable() {
    if (own_ == nullptr || owner_.use_count() != 1) return {};
    return {own_->data(), own_->size()};
  }

 private:
  explicit HeldText(std::shared_ptr<std::string> owned) : text_(*owned), own_(owned.get()), owner_(std::move(owned)) {}

  std::string_view text_;
  // The string owner_ keeps, when it is one.
  std::string* own_ = nullptr;
  std::shared_ptr<const void> owner_;
};

}  // namespace vontrel::shared
