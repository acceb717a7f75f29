#pragma once
// What the entries of this library share when they turn a body's typed
// outcome into the command's wire answer.
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "localdb/shop_database_open.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::localdb {

// The reply shaped from a body's outcome, or the body's error unchanged.
template <class T, class Shape>
Result<Json> shaped(Result<T> outcome, Shape shape) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return shape(std::move(*outcome));
}

// {ok: true, path, existed}: the main database after a creation or restore.
// `companions`: what the run's first opening of it found; `record_trouble`:
// why the record beside it cannot be written.
Json database_file_reply(std::string path, bool existed, const CompanionReport& companions = {},
                         std::optional<std::string> record_trouble = std::nullopt);

}  // namespace vontrel::localdb
