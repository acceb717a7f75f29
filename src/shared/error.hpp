#pragma once
// Errors are values: the exact English text that reaches the user.
#include <expected>
#include <string>
#include <utility>

namespace vontrel {

struct Error {
  std::string message;

  Error() = default;
  Error(std::string text) : message(std::move(text)) {}  // NOLINT: implicit by design
  Error(const char* text) : message(text) {}              // NOLINT
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error{std::move(text)}); }

}  // namespace vontrel
