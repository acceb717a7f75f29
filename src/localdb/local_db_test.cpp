// Two runs' local database state in one process: each keeps its own paths,
// connection, migration session and backup lock.
#include "localdb/local_db.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "localdb/pos_db_sql.hpp"
#include "localdb/startup_migrations.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using dbtest::query_text;

// The fixture's LocalDb is one run; `second_` is another whose launch
// folder lies elsewhere.
class TwoRuns : public dbtest::LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    ASSERT_TRUE(init_pos_db_paths(second_));
  }
  fs::path second_folder() const { return folder_ / "second-run"; }
  LocalDb second_{folder_ / "second-run"};
};

TEST_F(TwoRuns, PathsAndDatabasesStayApart) {
  EXPECT_EQ(pos_db_path(second_), second_folder() / "vontrel-0001.sqlite");
  EXPECT_EQ(get_pos_db_path(local_db_, false), main_path().native());

  create_main();
  ASSERT_TRUE(pos_db_lock(local_db_));
  ASSERT_TRUE(pos_db_lock(second_));
  EXPECT_TRUE(fs::exists(second_folder() / "vontrel-0001.sqlite"));
  ASSERT_TRUE(pos_db_execute(second_, "CREATE TABLE only_second (n INTEGER)", {}));
  auto first_tables = pos_db_query(local_db_, "SELECT name FROM sqlite_master WHERE name='only_second'", {});
  ASSERT_TRUE(first_tables);
  EXPECT_TRUE(first_tables->rows.empty());

  // Choosing another file in one run leaves the other where it was.
  ASSERT_TRUE(pos_db_path_slot(second_)->replace(second_folder() / "other.sqlite"));
  EXPECT_EQ(pos_db_path(local_db_), main_path());

  // Closing one run's connection leaves the other's open.
  ASSERT_TRUE(pos_db_close(local_db_));
  EXPECT_EQ(local_db_.connection.acquire().error().message, "SQLite database is not open");
  EXPECT_TRUE(second_.connection.acquire());
}

TEST_F(TwoRuns, EachRunHasItsOwnMigrationSession) {
  create_main();
  const Json params = Json::array();
  MigrationRequest begin{"begin", std::nullopt, std::string("7"), std::nullopt, &params};
  auto first = startup_migration_run(local_db_, "main", begin);
  ASSERT_TRUE(first) << first.error().message;
  // The same window label in the other run is not "another window".
  auto second = startup_migration_run(second_, "main", begin);
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(first->index() == 0 && std::get<MigrationBegun>(*first).token);
  ASSERT_TRUE(second->index() == 0 && std::get<MigrationBegun>(*second).token);
  // Ending the second run's session leaves the first run's running.
  EXPECT_TRUE(startup_migration_guard(second_, "main"));
  EXPECT_TRUE(startup_migration_guard(second_, "second"));
  EXPECT_EQ(startup_migration_guard(local_db_, "second").error().message,
            "A startup migration is running in another window");
}

TEST_F(TwoRuns, WritersOfBothRunsWorkAtTheSameTime) {
  constexpr int rows = 40;
  create_main("CREATE TABLE counted (n INTEGER);");
  ASSERT_TRUE(pos_db_execute(second_, "CREATE TABLE counted (n INTEGER)", {}));
  auto write = [](LocalDb& run, std::string& failure) {
    for (int n = 0; n < rows && failure.empty(); ++n) {
      auto done = pos_db_execute(run, "INSERT INTO counted VALUES (?1)", {std::int64_t{n}});
      if (!done) failure = done.error().message;
    }
  };
  std::string first_failure;
  std::string second_failure;
  std::thread first(write, std::ref(local_db_), std::ref(first_failure));
  std::thread second(write, std::ref(second_), std::ref(second_failure));
  first.join();
  second.join();
  EXPECT_EQ(first_failure, "");
  EXPECT_EQ(second_failure, "");
  ASSERT_TRUE(pos_db_close(local_db_));
  ASSERT_TRUE(pos_db_close(second_));
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM counted"), std::to_string(rows));
  EXPECT_EQ(query_text(second_folder() / "vontrel-0001.sqlite", "SELECT COUNT(*) FROM counted"), std::to_string(rows));
}

}  // namespace
}  // namespace vontrel::localdb
