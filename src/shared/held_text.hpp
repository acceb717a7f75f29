#pragma once
// Text whose bytes stay where their owner put them (a string, a buffer a
// library filled): handed on without a copy and kept alive by its last
// holder. A command's argument text can be the size of a shop's database,
// so it is never copied on its way from the page to the command.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vontrel::shared {

class HeldText {
 public:
  HeldText() = default;
  explicit HeldText(std::string text) : HeldText(std::make_shared<const std::string>(std::move(text))) {}
  // `owner` keeps the bytes `text` views alive; copies share it.
  HeldText(std::string_view text, std::shared_ptr<const void> owner) : text_(text), owner_(std::move(owner)) {}

  std::string_view view() const { return text_; }

 private:
  explicit HeldText(std::shared_ptr<const std::string> owned) : text_(*owned), owner_(std::move(owned)) {}

  std::string_view text_;
  std::shared_ptr<const void> owner_;
};

}  // namespace vontrel::shared
