#pragma once
// A database client failure and its message text.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "shared/error.hpp"

namespace vontrel::shared {

struct ClientFailure {
  enum class Kind { sql, io, other };
  Kind kind = Kind::other;
  std::int64_t sql_code = 0;  // only for Kind::sql
  std::string message;
};

// "sql error {code}: {message}", "io error: {message}" or "error: {message}".
std::string client_failure_text(const ClientFailure& failure);

// A success passes through; a failure becomes its message text.
template <class T>
Result<T> error_text(std::expected<T, ClientFailure> result) {
  if (!result) return fail(client_failure_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace vontrel::shared
