/*
 * Words a client failure by its kind; the SQL code appears only for an SQL failure.
 */
#include "shared/client_failure.hpp"

#include <fmt/format.h>

namespace vontrel::shared {

std::string client_failure_text(const ClientFailure& failure) {
  switch (failure.kind) {
    case ClientFailure::Kind::sql:
      return fmt::format("sql error {}: {}", failure.sql_code, failure.message);
    case ClientFailure::Kind::io:
      return fmt::format("io error: {}", failure.message);
    case ClientFailure::Kind::other:
      break;
  }
  // Also reached by a value outside the enumerators, so every path returns text.
  return fmt::format("error: {}", failure.message);
}

}  // namespace vontrel::shared
