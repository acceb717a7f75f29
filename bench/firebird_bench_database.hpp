#pragma once
// A fresh accounting database on the test Firebird server for one
// benchmark program, or the reason there is none (reported as the
// benchmark's error).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firebird/firebird_test_database.hpp"

namespace vontrel::bench {

struct BenchDatabase {
  std::optional<testing::FirebirdTestDatabase> db;
  std::string failure;
};

inline BenchDatabase bench_database(const std::vector<std::string>& fixtures) {
  BenchDatabase made;
  if (!testing::firebird_test_server_reachable()) {
    made.failure = testing::firebird_unreachable_message();
    return made;
  }
  auto db = testing::FirebirdTestDatabase::create(fixtures);
  if (!db) {
    made.failure = db.error().message;
    return made;
  }
  made.db.emplace(std::move(*db));
  return made;
}

}  // namespace vontrel::bench
