/*
 * Runs the template staging against real SQLite files in a temporary folder and checks what ends
 * up in the two templates, the receipt master database and the active database. The fixture writes
 * a demo database with planted secrets as the active one and a blank image as the receipt master;
 * the tests then stage and read the files back by SQL or byte by byte. A table of failure cases
 * breaks one precondition each and expects the old templates untouched. The last tests cover the
 * master path setting and the removal of leftover staging folders, partly with separate driver
 * processes that are paused or killed.
 */
#include "localdb/template_staging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "localdb/backup_test_support.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/template_scrub.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"
#include "testing/files.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using dbtest::query_text;
using dbtest::read_bytes;
using dbtest::write_file;

// Values that must not reach any template, each distinctive enough to be
// looked for in the template files' bytes.
const std::vector<std::string> planted_secrets = {"MAILPW-7f3a9c", "PAIRKEY-55e1d0", "USERPW-a1b2c3", "H2HKEY-9d8c7b",
                                                  "TENANTPW-31f0aa"};

// A counter's database the way staging meets it: the demo records, a third
// user, secrets, stale rows of its own use and designs of every kind.
constexpr const char* prepared_rows_sql = R"(
UPDATE setting_preference SET VALUE = 'MAILPW-7f3a9c' WHERE CODE = 'g_mailPassword';
UPDATE setting_preference SET VALUE = 'PAIRKEY-55e1d0', default_value = 'PAIRKEY-55e1d0'
  WHERE CODE = 'g_vontrelRoraruPairingKey';
UPDATE setting_preference SET VALUE = 'TENANTPW-31f0aa' WHERE CODE = 'g_tenantPassword';
UPDATE setting_preference SET VALUE = '1' WHERE CODE IN ('g_applyTax', 'g_allowUploadUsersAsMaster');
UPDATE setting_preference SET VALUE = '0' WHERE CODE = 'g_syncUsers';
UPDATE setting_preference SET VALUE = 'C0099' WHERE CODE = 'g_defaultCustomerCode';
UPDATE setting_preference SET VALUE = 'd:\shop.fdb' WHERE CODE = 'g_ardenoaccDbFilename';
UPDATE users SET pw = 'USERPW-a1b2c3';
INSERT INTO users (userId, name, pw, useruuid) VALUES (' manager ', 'Manager', 'USERPW-a1b2c3', 'u-manager');
UPDATE payment_property SET value = 'H2HKEY-9d8c7b' WHERE code = 'H2HPrivateKey';
INSERT INTO payments (payment_name, type, account_code, account_name, seq) VALUES ('VISA', 'CARD', '310-001', 'BANK', 2);
INSERT INTO log_audit (datetime, userId, activityType) VALUES ('2025-01-02T10:00:00+00:00', 'ADMIN', 'LOGIN');
INSERT INTO roraru_posting_lease (selection, request_id, expires_at) VALUES ('bill:1', 'r-1', 1900000000);
INSERT INTO sl_qt (docno, docdate, payload, details) VALUES ('QT-1', '2025-01-02', '{}', '[]');
INSERT INTO sl_qt_status_log (quotation_key, status, event_time) VALUES (1, 'Draft', '2025-01-02');
UPDATE fnb_table SET status = 'busy' WHERE code = 'T01';
UPDATE report_choice SET printer_choice = 'ZEBRA-1' WHERE report_type = 'Label';
UPDATE report_choice SET printer_choice = 'EPSON-TM', paper_size = 'A5' WHERE report_name = 'A4 Top Half';
INSERT INTO report_choice (report_type, report_name, is_default, fields_config, paper_size, printer_choice,
  margin_top, margin_right, margin_bottom, margin_left, is_system)
  VALUES (' receipt ', 'Shop Receipt', 0, '{"v":1}', 'Receipt80mm', 'EPSON-TM', 1.5, NULL, 2, 0, 0),
         ('Receipt', 'receipt 80MM f&b ', 0, '{"fnb":"shop"}', 'Receipt80mm', 'EPSON-TM', 0, 0, 0, 0, 0);
)";

bool file_holds(const fs::path& path, const std::string& text) {
  // Searching the raw bytes also finds text in free pages of the database, which a deleted or
  // overwritten row can leave behind and no query would show. Use it with non-empty text only: an
  // empty one is found in any file that has content.
  auto bytes = read_bytes(path);
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The directory iterator gives no fixed order, so the names are sorted to compare with a literal
  // list. Names starting with a dot are listed too, so a staging folder left behind makes such a
  // comparison fail.
  std::sort(names.begin(), names.end());
  return names;
}

// Fixture with an active database, a receipt master and a templates path, all below the test's own
// temporary folder. Its members are public because the lambdas of the failure table are not part
// of the class and still need the paths and staging_.
class TemplateStagingTest : public dbtest::LocalDbTest {
 public:
  using LocalDbTest::main_path;
  void SetUp() override {
    LocalDbTest::SetUp();
    // The demo image has to be on disk before the connection opens, since the prepared rows update
    // and extend records that the image brings along.
    write_file(main_path(), demo_database_image());
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db) << db.error().message;
    // An UPDATE that matches no row still succeeds, so the codes and names used in the prepared
    // rows have to exist in the demo image for the planted values to be there at all.
    ASSERT_TRUE(db->exec(prepared_rows_sql)) << db->last_error();
    fs::create_directories(master_path().parent_path());
    // The master starts from the blank image, which already has a report_choice table with designs
    // such as 'Receipt 80mm'; the receipt test relies on these rows.
    write_file(master_path(), blank_database_image());
  }
  fs::path master_path() const { return folder_.path() / "vontrel7-fb" / "vontrel-0001.sqlite"; }
  fs::path templates() const { return folder_.path() / "templates"; }
  // The old templates are plain text, not databases, so a file that was not replaced is easy to
  // tell from a staged one.
  void plant_old_templates() {
    fs::create_directories(templates());
    dbtest::write_text(templates() / "demo_database.sqlite", "old demo");
    dbtest::write_text(templates() / "blank_database.sqlite", "old blank");
  }
  // Passing the path keeps the default argument, and with it the environment variable and the home
  // folder, out of the tests. The base class is built first, so folder_ is ready when
  // master_path() is called here.
  TemplateStaging staging_{master_path()};
};

TEST_F(TemplateStagingTest, StagesScrubbedBlankAndDemoTemplates) {
  plant_old_templates();
  auto staged = sqlite_templates_stage(local_db_, staging_);
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(staged->demo_path, templates() / "demo_database.sqlite");
  EXPECT_EQ(staged->blank_path, templates() / "blank_database.sqlite");
  // The staging folder is gone; the two templates replaced the old ones.
  EXPECT_EQ(folder_names(templates()), (std::vector<std::string>{"blank_database.sqlite", "demo_database.sqlite"}));

  for (const fs::path& file : {staged->demo_path, staged->blank_path}) {
    SCOPED_TRACE(file.filename().string());
    for (const std::string& secret : planted_secrets) EXPECT_FALSE(file_holds(file, secret)) << secret;
    // Joining with NULL gives NULL in SQL, so the result "/" needs the row to exist and VALUE to
    // be an empty string; default_value may be empty or NULL.
    for (std::string_view key : template_secret_settings)
      EXPECT_EQ(query_text(file, "SELECT VALUE || '/' || COALESCE(default_value, '') FROM setting_preference WHERE "
                                 "CODE = '" +
                                     std::string(key) + "'"),
                "/")
          << key;
    EXPECT_EQ(query_text(file, "SELECT count(*) FROM users WHERE COALESCE(pw, '') <> ''"), "0");
    // A NULL value is not counted either, because NULL <> '' is not true; cleared and empty keys
    // both pass.
    EXPECT_EQ(query_text(file, "SELECT count(*) FROM payment_property WHERE code = 'H2HPrivateKey' AND value <> ''"),
              "0");
    for (std::string_view table : template_stale_tables)
      EXPECT_EQ(query_text(file, "SELECT count(*) FROM " + std::string(table)), "0") << table;
    // WAL mode is stored in the database file and would be reported as "wal" here. With "delete"
    // the template is complete as a single file that can be copied alone.
    EXPECT_EQ(query_text(file, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(query_text(file, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_ardenoaccDbFilename'"),
              template_accounting_db_filename);
    // Labels keep their printer; A4 and A5 designs get the A4 default, the
    // others the receipt default.
    EXPECT_EQ(
        query_text(file, "SELECT group_concat(DISTINCT printer_choice) FROM report_choice WHERE report_type = 'Label'"),
        "ZEBRA-1");
    // The prepared rows gave this design paper size A5 and the printer EPSON-TM, so the A4 default
    // shows that A5 is handled like A4.
    EXPECT_EQ(query_text(file, "SELECT printer_choice FROM report_choice WHERE report_name = 'A4 Top Half'"),
              "<Default A4 Printer>");
    EXPECT_EQ(query_text(file, "SELECT printer_choice FROM report_choice WHERE report_name = 'Shop Receipt'"),
              "<Default Receipt Printer>");
  }

  const fs::path& blank = staged->blank_path;
  // The inner query sorts because group_concat on its own promises no order. The added user '
  // manager ' must be gone from the blank template.
  EXPECT_EQ(query_text(blank, "SELECT group_concat(userId, ',') FROM (SELECT userId FROM users ORDER BY userId)"),
            "ADMIN,CASHIER");
  EXPECT_EQ(query_text(blank, "SELECT count(*) FROM user_right WHERE useruuid NOT IN (SELECT useruuid FROM users)"),
            "0");
  // IS NOT compares NULL as a value: two NULLs count as equal, and a NULL against a text counts as
  // different. With <> the second kind would slip through uncounted.
  EXPECT_EQ(query_text(blank, "SELECT count(*) FROM setting_preference WHERE default_value IS NOT VALUE"), "0");
  EXPECT_EQ(query_text(blank, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_defaultCustomerCode'"),
            "[300-C0001]");
  // The prepared rows set the opposite of what is expected in these three settings: g_applyTax
  // goes from 1 to 2, g_syncUsers from 0 to 1 and g_allowUploadUsersAsMaster from 1 to 0. A
  // staging that merely copied them would fail.
  EXPECT_EQ(query_text(blank, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_applyTax'"), "2");
  EXPECT_EQ(query_text(blank, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_syncUsers'"), "1");
  EXPECT_EQ(query_text(blank, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_allowUploadUsersAsMaster'"), "0");
  // The added VISA row has to disappear while CASH stays as the default payment.
  EXPECT_EQ(query_text(blank, "SELECT group_concat(payment_name || ':' || isDefault, ',') FROM payments"),
            "CASH:1,DuitNow:0");
  // T01 was set to busy beforehand, so this checks that the tables are kept but their status is
  // reset.
  EXPECT_EQ(query_text(blank, "SELECT group_concat(code || ':' || status, ',') FROM fnb_table"),
            "T01:idle,T02:idle,T03:idle,T04:idle");
  for (const char* table : {"sl_cs", "sl_csdtl", "customers", "st_item", "cb_hd", "payment_received", "numbering"})
    EXPECT_EQ(query_text(blank, std::string("SELECT count(*) FROM ") + table), "0") << table;

  const fs::path& demo = staged->demo_path;
  // The records that the blank template loses stay in the demo template: one sl_cs row, four users
  // instead of two, and the changed customer code C0099.
  EXPECT_EQ(query_text(demo, "SELECT count(*) FROM sl_cs"), "1");
  EXPECT_EQ(query_text(demo, "SELECT count(*) FROM users"), "4");
  EXPECT_EQ(query_text(demo, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_defaultCustomerCode'"), "C0099");

  // The active database keeps what it had; only the templates are scrubbed.
  EXPECT_EQ(query_text(main_path(), "SELECT VALUE FROM setting_preference WHERE CODE = 'g_mailPassword'"),
            "MAILPW-7f3a9c");
  // The blank template lookup now answers the staged file.
  auto blank_bytes = pos_db_blank_template(template_sources(folder_.path(), std::nullopt));
  ASSERT_TRUE(blank_bytes);
  EXPECT_EQ(*blank_bytes, read_bytes(blank));
}

TEST_F(TemplateStagingTest, PushesReceiptDesignsIntoTheMasterDatabase) {
  auto master = open_test_connection(master_path().native());
  ASSERT_TRUE(master);
  // Gives one master design other letter case and outer spaces than the counter's 'Receipt 80mm',
  // and gives the F&B design its own field layout, so that later checks can tell the master's rows
  // from pushed ones.
  ASSERT_TRUE(master->exec("UPDATE report_choice SET report_name = ' receipt 80mm ', report_type = 'RECEIPT' "
                           "WHERE report_type = 'Receipt' AND report_name = 'Receipt 80mm';"
                           "UPDATE report_choice SET fields_config = '{\"fnb\":\"master\"}' "
                           "WHERE report_name = 'Receipt 80mm F&B';"));
  const std::string before_80mm = query_text(*master, "SELECT id || '/' || is_default FROM report_choice WHERE "
                                                      "report_name = ' receipt 80mm '");
  // Closed before staging so that this connection cannot hold the master file while staging writes
  // to it.
  master->close();
  ASSERT_TRUE(sqlite_templates_stage(local_db_, staging_));

  // Looks the row up by its odd spelling, so a changed name fails the check just like a new id or
  // a changed default flag.
  EXPECT_EQ(query_text(master_path(),
                       "SELECT id || '/' || is_default FROM report_choice WHERE report_name = ' receipt 80mm '"),
            before_80mm);
  // The counter also has 'receipt 80MM f&b ' with {"fnb":"shop"}; the master's own layout must
  // survive that.
  EXPECT_EQ(query_text(master_path(), "SELECT fields_config FROM report_choice WHERE report_name = 'Receipt 80mm F&B'"),
            "{\"fnb\":\"master\"}");
  // The type ' receipt ' arrives as 'Receipt', and the printer stays EPSON-TM although the
  // templates get the default printer name. typeof is used for the columns expected to be NULL, as
  // a plain NULL would turn the whole joined text into NULL.
  EXPECT_EQ(query_text(master_path(), "SELECT report_type || '/' || is_default || '/' || typeof(created_at) || '/' || "
                                      "printer_choice || '/' || margin_top || '/' || typeof(margin_right) "
                                      "FROM report_choice WHERE report_name = 'Shop Receipt'"),
            "Receipt/0/null/EPSON-TM/1.5/null");
}

TEST_F(TemplateStagingTest, KeepsTheStartupTableWithoutAPinColumnAndDropsPinLoginWithOne) {
  // Both rounds use the same active database, and the second adds a column that nothing removes
  // again, so the round without the column must come first.
  for (bool with_pin : {false, true}) {
    SCOPED_TRACE(with_pin ? "with pinHash" : "without pinHash");
    {
      auto db = open_test_connection(main_path().native());
      ASSERT_TRUE(db);
      // In the second round the table is still there from the first, hence IF NOT EXISTS. The
      // inner block ends the connection's life before the staging starts.
      ASSERT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS _vontrel_startup (version INTEGER);"));
      if (with_pin) {
        // The index is part of the case because SQLite refuses to drop a column that an index
        // still uses.
        ASSERT_TRUE(db->exec("ALTER TABLE users ADD COLUMN pinHash TEXT DEFAULT '';"
                             "CREATE INDEX idx_users_pin_hash ON users (pinHash);"
                             "UPDATE users SET pinHash = 'PINHASH-0c0ffee';"
                             "INSERT INTO setting_preference (CODE, VALUE) VALUES ('g_enablePinLogin', '1');"));
      }
    }
    auto staged = sqlite_templates_stage(local_db_, staging_);
    ASSERT_TRUE(staged) << staged.error().message;
    for (const fs::path& file : {staged->demo_path, staged->blank_path}) {
      EXPECT_EQ(query_text(file, "SELECT count(*) FROM sqlite_master WHERE name = '_vontrel_startup'"),
                with_pin ? "0" : "1");
      EXPECT_EQ(query_text(file, "SELECT count(*) FROM pragma_table_info('users') WHERE name = 'pinHash'"), "0");
      EXPECT_EQ(query_text(file, "SELECT count(*) FROM setting_preference WHERE CODE = 'g_enablePinLogin'"), "0");
      // The hash was stored in each user row, and dropping the column alone need not remove its
      // bytes from the file, so the file itself is searched.
      EXPECT_FALSE(file_holds(file, "PINHASH-0c0ffee"));
    }
  }
}

// Each failure stops the run with its text, before any template is replaced
// and without leaving a staging folder behind.
struct StagingFailureCase {
  const char* name;
  std::function<void(TemplateStagingTest&)> arrange;
  // Called after the run, with the fixture at hand: the texts contain paths of the temporary
  // folder, which do not exist yet when the table is built.
  std::function<std::string(TemplateStagingTest&)> expected;
};

const StagingFailureCase staging_failure_cases[] = {
    {"ReceiptMasterMissing", [](TemplateStagingTest& t) { fs::remove(t.master_path()); },
     [](TemplateStagingTest& t) { return "Receipt sync target does not exist: " + path_text(t.master_path()); }},
    {"ReceiptMasterIsTheActiveDatabase",
     [](TemplateStagingTest& t) {
       // The extra "." makes this path differ from the active database's path as text while naming
       // the same file, so comparing the two spellings would not be enough to refuse it.
       t.staging_.receipt_master_path = t.main_path().parent_path() / "." / "vontrel-0001.sqlite";
     },
     [](TemplateStagingTest&) { return std::string("Receipt sync target is the active SQLite database."); }},
    {"TargetLinksToTheActiveDatabase",
     [](TemplateStagingTest& t) {
       // The planted template has to go first, because a symbolic link cannot be created over an
       // existing name. Replacing or writing through this link would touch the target's place for
       // the active database.
       fs::remove(t.templates() / "blank_database.sqlite");
       fs::create_symlink(t.main_path(), t.templates() / "blank_database.sqlite");
     },
     [](TemplateStagingTest& t) {
       return "Refusing to save template over the active SQLite database: " +
              path_text(t.templates() / "blank_database.sqlite");
     }},
    {"NoActiveDatabase", [](TemplateStagingTest& t) { fs::remove(t.main_path()); },
     [](TemplateStagingTest& t) { return "Current SQLite database does not exist: " + path_text(t.main_path()); }},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the struct;
// without it a failing case is printed as raw bytes.
void PrintTo(const StagingFailureCase& c, std::ostream* out) { *out << c.name; }

// The parameter interface is added separately because the fixture already brings the test base
// class with it.
class TemplateStagingFailure : public TemplateStagingTest, public ::testing::WithParamInterface<StagingFailureCase> {};

TEST_P(TemplateStagingFailure, StopsWithItsTextAndKeepsTheOldTemplates) {
  plant_old_templates();
  const auto demo_before = read_bytes(templates() / "demo_database.sqlite");
  const auto master_before = read_bytes(master_path());
  // Runs after the old templates are planted and the bytes are read: one case replaces a template
  // and another deletes the master.
  GetParam().arrange(*this);
  auto staged = sqlite_templates_stage(local_db_, staging_);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message, GetParam().expected(*this));
  EXPECT_EQ(folder_names(templates()), (std::vector<std::string>{"blank_database.sqlite", "demo_database.sqlite"}));
  // Only the demo template is compared, since one case turns the blank one into a link to the
  // active database.
  EXPECT_EQ(read_bytes(templates() / "demo_database.sqlite"), demo_before);
  // The case ReceiptMasterMissing deletes this file itself, so there is nothing to compare then.
  if (fs::exists(master_path())) {
    EXPECT_EQ(read_bytes(master_path()), master_before);
  }
}

// The generated names become part of the test names, so each case name must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, TemplateStagingFailure, ::testing::ValuesIn(staging_failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateStagingSettings, ReceiptMasterPathIsASettingWithAHomeDefault) {
  ::unsetenv(receipt_master_variable);
  // Needs a known home folder. As that differs between machines, only the last three path parts
  // are checked.
  const fs::path fallback = receipt_master_path_setting();
  EXPECT_EQ(fallback.filename(), "vontrel-0001.sqlite");
  EXPECT_EQ(fallback.parent_path().filename(), "vontrel7-fb");
  EXPECT_EQ(fallback.parent_path().parent_path().filename(), "lumacrest");
  ::setenv(receipt_master_variable, "", 1);
  // A variable that is set but empty counts as not set.
  EXPECT_EQ(receipt_master_path_setting(), fallback);
  ::setenv(receipt_master_variable, "/srv/receipts/master.sqlite", 1);
  // The setting is read anew on each call, and the path is returned without the file having to
  // exist.
  EXPECT_EQ(receipt_master_path_setting(), fs::path("/srv/receipts/master.sqlite"));
  ::unsetenv(receipt_master_variable);
}

// A staging that still runs keeps its staging folder through a start of
// another process; once it has ended, the next start removes the folder,
// also while the killed process is not yet collected (a zombie that still
// answers to its process id).
TEST(TemplateStagingLeftovers, AStagingFolderGoesOnceItsStagingHasEnded) {
  for (const bool collected : {true, false}) {
    SCOPED_TRACE(collected ? "collected" : "not yet collected");
    dbtest::TempFolder folder;
    {
      auto db = Connection::open((folder / "vontrel-0001.sqlite").native());
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec(dbtest::small_schema_sql));
    }
    const fs::path templates = sqlite_templates_folder(folder.path());
    // Lists the folder again on each call, so the same lambda shows the state before and after a
    // start.
    auto staging_folders = [&templates] {
      std::vector<std::string> names;
      for (const auto& name : vontrel::testing::names_in(templates))
        if (name.starts_with(".tmp")) names.push_back(name);
      return names;
    };
    {
      auto driver =
          backuptest::paused_driver({"stage", folder.path().native(), "pause:staging: copy the active database"});
      ASSERT_TRUE(driver);
      const auto staged = staging_folders();
      // Without this check, the comparison after the start could pass with two empty lists.
      ASSERT_EQ(staged.size(), 1u);
      const auto start = backuptest::run_driver({"start", folder.path().native(), "0"});
      ASSERT_EQ(start.code, 0) << start.errors;
      EXPECT_EQ(staging_folders(), staged);
      if (!collected) {
        // The driver object stays in scope until the next start has run, which keeps the killed
        // process uncollected for that start. In the other round it goes out of scope at the end
        // of this block, ahead of the final start.
        backuptest::kill_leaving_unreaped(*driver);
        const auto after_kill = backuptest::run_driver({"start", folder.path().native(), "0"});
        ASSERT_EQ(after_kill.code, 0) << after_kill.errors;
        EXPECT_TRUE(staging_folders().empty());
        continue;
      }
    }
    const auto start = backuptest::run_driver({"start", folder.path().native(), "0"});
    ASSERT_EQ(start.code, 0) << start.errors;
    EXPECT_TRUE(staging_folders().empty());
  }
}

// Which entries of the templates folder a start removes: staging folders
// of ended processes, and those of earlier versions that carry no owner.
TEST_F(TemplateStagingTest, StartRemovesOnlyStagingFoldersOfEndedProcesses) {
  const fs::path templates = sqlite_templates_folder(folder_.path());
  const fs::path outside = folder_ / "outside";
  fs::create_directories(outside);
  dbtest::write_text(outside / "keep.sqlite", "someone else's");
  struct Case {
    std::string name;
    std::optional<pid_t> owner;  // the owner's mark inside, none: no mark
    bool removed;
  };
  // The names set the rule: ".tmp" and six letters or digits make a staging folder. The last three
  // break it by one digit too few, a hyphen and a missing dot; they carry the mark of an ended
  // process, so only their names can keep them.
  const Case cases[] = {
      {".tmpEnded1", backuptest::ended_process_id(), true},
      {".tmpNoMark", std::nullopt, true},
      {".tmpRunnin", ::getpid(), false},
      {".tmp12345", backuptest::ended_process_id(), false},
      {".tmpAB-CDE", backuptest::ended_process_id(), false},
      {"tmpABCDEF", backuptest::ended_process_id(), false},
  };
  // Declared outside the loop so that the mark of the running process is still held when the start
  // looks at the folders.
  std::vector<platform::OwnerMark> held_marks;
  for (const auto& c : cases) {
    // The nested folder and the file make each entry non-empty, so removing it has to work
    // recursively.
    fs::create_directories(templates / c.name / "nested");
    dbtest::write_text(templates / c.name / "demo.sqlite", "half a copy");
    if (!c.owner) continue;
    // For process 4242 the mark would be named ".owner-4242-1".
    const fs::path mark = templates / c.name / (".owner-" + std::to_string(*c.owner) + "-1");
    if (*c.owner == ::getpid()) {
      auto held = platform::owner_mark_create(mark);
      ASSERT_TRUE(held) << held.error().message;
      held_marks.push_back(std::move(*held));
    } else {
      // An ended owner is shown by a mark file that exists but that no process holds.
      dbtest::write_text(mark, "");
    }
  }
  // The name fits the staging pattern and no mark is inside, so only being a link protects it.
  // Following the link would delete keep.sqlite outside the templates folder.
  fs::create_directory_symlink(outside, templates / ".tmpLinked");
  dbtest::write_text(templates / "demo_database.sqlite", "a staged template");

  ASSERT_TRUE(init_pos_db_paths(local_db_));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(templates / c.name), !c.removed) << c.name;
  // is_symlink looks at the link itself, whereas exists would follow it to its target.
  EXPECT_TRUE(fs::is_symlink(templates / ".tmpLinked"));
  EXPECT_TRUE(fs::exists(outside / "keep.sqlite"));
  EXPECT_TRUE(fs::exists(templates / "demo_database.sqlite"));
}

}  // namespace
}  // namespace vontrel::localdb
