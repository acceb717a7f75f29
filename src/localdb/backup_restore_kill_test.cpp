// A restore ended abruptly before each of its file operations, in a process
// of its own, and the next start after it (itself ended at each of its
// steps once): at every point a complete database is at the live path, and
// after a start that runs to its end the folder holds either the previous
// or the restored databases, never a mixture and never a work folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "localdb/backup_leftovers.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/product_images.hpp"
#include "localdb/test_connection.hpp"
#include "testing/program_runner.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;

using backuptest::run_driver;
// The two lists users_of may answer in these tests. Live databases get 'current' as their last
// user and the backup gets 'restored', so the third name alone tells which database lies at a
// path.
constexpr const char* old_users = "admin,cashier,current";
constexpr const char* new_users = "admin,cashier,restored";
constexpr const char* image_table_sql =
    "CREATE TABLE product_image (code TEXT PRIMARY KEY, picture TEXT, lastmodified INTEGER);";

// The ASSERT lines end this helper only, not the test that called it: after a failed open or a
// failed statement the caller goes on, with the failure already recorded.
void make_database(const fs::path& path, const std::string& sql) {
  auto db = open_test_connection(path.native());
  ASSERT_TRUE(db) << db.error().message;
  auto done = db->exec(sql);
  ASSERT_TRUE(done) << done.error().message;
}

// The inner SELECT sorts by id so that the joined names come in the order of insertion and can be
// compared with old_users and new_users as whole strings.
std::string users_of(const fs::path& database) {
  return dbtest::query_text(database, "SELECT group_concat(name) FROM (SELECT name FROM users ORDER BY id)");
}

// A missing file answers "absent" instead of being opened, so a restore that removes the image
// database is checked by the same string comparison as one that replaces it.
std::string picture_of(const fs::path& images) {
  if (!fs::exists(images)) return "absent";
  return dbtest::query_text(images, "SELECT picture FROM product_image WHERE code='A1'");
}

// Main databases under a dated name only. The live "vontrel-0001.sqlite" lacks the dash after
// 0001, the live and the kept image databases end in "-images.sqlite", and companions such as
// "-wal" do not end in ".sqlite".
std::vector<fs::path> kept_copies(const fs::path& folder) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().native();
    if (name.starts_with("vontrel-0001-") && !name.ends_with("-images.sqlite") && name.ends_with(".sqlite"))
      kept.push_back(entry.path());
  }
  return kept;
}

bool has_work_folder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().native().starts_with(restore_work_prefix)) return true;
  return false;
}

// `keep` goes to the driver as "1" or "0", `backup_images` decides whether the archive carries an
// image database, and `stop_the_start_too` also ends the following start at its own steps.
struct Scenario {
  bool keep;
  bool backup_images;
  bool stop_the_start_too;
};

class RestoreKill : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    fs::create_directories(sources_);
    fs::create_directories(runs_);
    const fs::path main_source = sources_ / "main.sqlite";
    const fs::path images_source = sources_ / "images.sqlite";
    make_database(main_source, std::string(dbtest::small_schema_sql) + backuptest::pos_tables_sql +
                                   "INSERT INTO users (name) VALUES ('restored');");
    make_database(images_source, std::string(image_table_sql) + "INSERT INTO product_image VALUES ('A1', 'new', 2);");
    std::vector<std::pair<std::string, fs::path>> entries{{"vontrel-0001.sqlite", main_source}};
    // The image source is made in each scenario but packed only here. Without it the archive holds
    // the main database alone, and the restore has to take the live image database away.
    if (GetParam().backup_images) entries.emplace_back("vontrel-0001-images.sqlite", images_source);
    backuptest::python_zip(backup_, "deflated", entries);
  }

  // A fresh database folder: the shop's database with its image database.
  fs::path live_folder(int run) {
    // Each run number has a folder of its own, so whatever a stopped run leaves behind cannot
    // reach the next run.
    const fs::path folder = runs_ / std::to_string(run);
    fs::create_directories(folder);
    make_database(folder / "vontrel-0001.sqlite", std::string(dbtest::small_schema_sql) + backuptest::pos_tables_sql +
                                                      "INSERT INTO users (name) VALUES ('current');");
    make_database(folder / "vontrel-0001-images.sqlite",
                  std::string(image_table_sql) + "INSERT INTO product_image VALUES ('A1', 'old', 1);");
    return folder;
  }

  // Holds at every stop, also in the middle of an exchange, and therefore looks at the main
  // database only: it is renamed into place before the image database, so a stop between the two
  // leaves new users beside the old picture until a start settles it.
  static void expect_complete(const fs::path& folder, const std::string& when) {
    const fs::path main = folder / "vontrel-0001.sqlite";
    EXPECT_TRUE(database_file_complete(main)) << when;
    const std::string users = users_of(main);
    EXPECT_TRUE(users == old_users || users == new_users) << when << ": " << users;
  }

  // After a start that ran to its end: all previous or all restored.
  // Answers whether the restore took effect.
  bool expect_settled(const fs::path& folder, const std::string& when) {
    const fs::path main = folder / "vontrel-0001.sqlite";
    const fs::path images = product_images_path(main);
    expect_complete(folder, when);
    EXPECT_FALSE(has_work_folder(folder)) << when;
    // The main database decides which outcome is expected; the image database and the kept copies
    // must then agree with it.
    const bool restored = users_of(main) == new_users;
    const auto kept = kept_copies(folder);
    if (!restored) {
      EXPECT_EQ(picture_of(images), "old") << when;
      // Must be empty even when the scenario keeps copies: the dated name is linked before the
      // live file is replaced, so an undone exchange has to remove that second name again.
      EXPECT_TRUE(kept.empty()) << when;
      return false;
    }
    EXPECT_EQ(picture_of(images), GetParam().backup_images ? "new" : "absent") << when;
    if (GetParam().keep) {
      EXPECT_EQ(kept.size(), 1u) << when;
      // EXPECT lets the function run on, and ASSERT cannot be used in one that answers a bool, so
      // the size is tested again before kept[0] is read.
      if (kept.size() == 1) {
        EXPECT_EQ(users_of(kept[0]), old_users) << when;
        EXPECT_EQ(picture_of(product_images_path(kept[0])), "old") << when;
      }
    } else {
      EXPECT_TRUE(kept.empty()) << when;
    }
    return true;
  }

  // Declared before the three paths because members are initialised in this order and each path is
  // built from it.
  dbtest::TempFolder temp_;
  fs::path sources_ = temp_ / "sources";
  fs::path runs_ = temp_ / "runs";
  fs::path backup_ = temp_ / "backup.zip";
};

// The driver gets the number of the step to stop before. The runs need separate folders, since a
// stopped restore leaves its links and journal behind for the start that follows.
TEST_P(RestoreKill, EveryStopLeavesACompleteDatabase) {
  const Scenario scenario = GetParam();
  const std::string keep = scenario.keep ? "1" : "0";
  int run = 0;
  backuptest::stop_at_every_step({
      .what = "restore",
      .start_stops = scenario.stop_the_start_too ? 20 : 0,
      .fresh_folder = [&] { return live_folder(++run); },
      .operation =
          [&](const fs::path& folder, int stop) {
            return run_driver({"restore", folder.native(), std::to_string(stop), backup_.native(), keep});
          },
      .expect_whole = [](const fs::path& folder, const std::string& when) { expect_complete(folder, when); },
      .expect_settled = [this](const fs::path& folder,
                               const std::string& when) { return expect_settled(folder, when); },
  });
}

// A restore whose process was killed and not yet collected (a zombie that
// still answers to its process id) holds its work folder no longer: the
// next start settles it.
TEST_P(RestoreKill, AKilledRestoreNotYetCollectedIsSettled) {
  const std::string keep = GetParam().keep ? "1" : "0";
  int run = 0;
  // The first pause comes when the work folder and its owner mark exist but no live file has been
  // touched. At the second the journal is written and the live files have their set-aside names,
  // but the restored main database has not been renamed over the live one.
  for (const char* paused_before : {"take the backup apart", "replace the live database"}) {
    SCOPED_TRACE(paused_before);
    const fs::path folder = live_folder(++run);
    auto driver = backuptest::paused_driver(
        {"restore", folder.native(), std::string("pause:") + paused_before, backup_.native(), keep});
    ASSERT_TRUE(driver);
    ASSERT_TRUE(has_work_folder(folder));
    backuptest::kill_leaving_unreaped(*driver);
    const auto start = run_driver({"start", folder.native(), "0"});
    ASSERT_EQ(start.code, 0) << start.errors;
    // The answer is not used: previous and restored are both accepted, as long as the folder is
    // wholly one of them and the work folder is gone.
    expect_settled(folder, "after the start");
  }
}

INSTANTIATE_TEST_SUITE_P(, RestoreKill,
                         ::testing::Values(Scenario{true, true, true}, Scenario{false, true, true},
                                           Scenario{true, false, false}, Scenario{false, false, false}),
                         [](const auto& info) {
                           // Test names must be unique within the suite. The four scenarios differ
                           // in these two flags, so the third can stay out of the name.
                           return std::string(info.param.keep ? "Keep" : "Drop") +
                                  (info.param.backup_images ? "WithImages" : "WithoutImages");
                         });

}  // namespace
}  // namespace vontrel::localdb
