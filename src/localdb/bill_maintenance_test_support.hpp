#pragma once
// What the bill maintenance tests share: a copy of the stored blank template
// with a connection to it, a second connection as another program would
// hold one, a content dump to prove that a failed operation left nothing
// behind, and failures injected into one statement at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "localdb/sqlite.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb::billtest {

// Every table's rows, value by value with its storage class, and the schema.
inline std::string content_dump(Connection& db) {
  std::string dump;
  std::vector<std::string> tables;
  auto schema = db.prepare("SELECT type, name, COALESCE(sql,'') FROM sqlite_schema ORDER BY type, name");
  EXPECT_TRUE(schema) << schema.error().message;
  for (;;) {
    auto row = schema->step();
    if (!row || !*row) break;
    dump += schema->column_text(2) + ";\n";
    if (schema->column_text(0) == "table") tables.push_back(schema->column_text(1));
  }
  for (const auto& name : tables) {
    auto rows = db.prepare("SELECT * FROM \"" + name + "\"");
    EXPECT_TRUE(rows) << rows.error().message;
    dump += "-- " + name + "\n";
    for (;;) {
      auto row = rows->step();
      if (!row || !*row) break;
      for (int i = 0; i < rows->column_count(); ++i)
        dump += std::to_string(static_cast<int>(rows->column_type(i))) + ":" + rows->column_text(i) + "|";
      dump += "\n";
    }
  }
  return dump;
}

// A statement of the operation made to fail: a temporary trigger on the
// operation's own connection raises "injected" before the write.
struct InjectedFailure {
  const char* step;
  const char* trigger;  // "BEFORE UPDATE OF docno ON main.sl_cs" and the like
};

inline void inject(Connection& db, const InjectedFailure& failure) {
  auto done =
      db.exec(std::string("DROP TRIGGER IF EXISTS temp.injected_failure; CREATE TEMP TRIGGER injected_failure ") +
              failure.trigger + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
  ASSERT_TRUE(done) << failure.step << ": " << done.error().message;
}

inline void clear_injection(Connection& db) { ASSERT_TRUE(db.exec("DROP TRIGGER IF EXISTS temp.injected_failure")); }

// A fresh copy of the blank template with the test's rows, and a
// connection to it.
class TemplateDatabase : public ::testing::Test {
 protected:
  explicit TemplateDatabase(const char* seed_sql = "") : seed_sql_(seed_sql) {}
  void SetUp() override { fresh(); }
  // Starts again from the template: each case of a table gets its own copy.
  void fresh() {
    db_ = Connection();
    dbtest::write_file(path(), blank_database_image());
    auto opened = open_test_connection(path().string());
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
    run(seed_sql_);
  }
  std::filesystem::path path() const { return folder_.path() / "vontrel-0001.sqlite"; }
  void run(const std::string& sql) {
    auto done = db_.exec(sql);
    ASSERT_TRUE(done) << sql << "\n-> " << done.error().message;
  }
  std::string get(const std::string& sql) { return dbtest::query_text(db_, sql); }
  // Another connection to the same file, as the center agent holds one.
  Connection other_connection() {
    auto opened = open_test_connection(path().string());
    EXPECT_TRUE(opened) << opened.error().message;
    return opened ? std::move(*opened) : Connection();
  }

  // Each case on a fresh copy: its setup SQL, then `attempt`, which must
  // answer the case's answer and leave every table as it was.
  template <class Case, class Attempt>
  void expect_nothing_written(const std::vector<Case>& cases, Attempt attempt) {
    for (const auto& c : cases) {
      fresh();
      run(c.setup);
      const std::string before = content_dump(db_);
      EXPECT_EQ(attempt(c), c.answer) << c.name;
      EXPECT_EQ(content_dump(db_), before) << c.name;
      EXPECT_TRUE(db_.autocommit()) << c.name;
    }
  }

  // Each step's failure injected in turn on a fresh copy: `attempt` must
  // fail with it and leave every table as it was.
  template <class Attempt>
  void expect_failures_undone(std::span<const InjectedFailure> steps, Attempt attempt) {
    for (const auto& step : steps) {
      fresh();
      const std::string before = content_dump(db_);
      inject(db_, step);
      EXPECT_EQ(attempt(), "injected") << step.step;
      clear_injection(db_);
      EXPECT_TRUE(db_.autocommit()) << step.step;
      EXPECT_EQ(content_dump(db_), before) << step.step;
    }
  }

  const char* seed_sql_;
  dbtest::TempFolder folder_;
  Connection db_;
};

}  // namespace vontrel::localdb::billtest
