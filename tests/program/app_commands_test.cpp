// The application commands through the program's composed dispatcher:
// version, launch mode, second display, database path and quit.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/program_commands.hpp"
#include "commands/test_support.hpp"
#include "localdb/local_db.hpp"
#include "localdb/test_support.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::app {
namespace {

namespace fs = std::filesystem;
using commands::testing::ok;
using commands::testing::rejected;

// Builds the program's whole command table for the fixture. A build error is recorded as a test
// failure with its message, and an empty table is returned so that the fixture can still be
// constructed.
commands::CommandTable program_table() {
  auto table = program_command_table();
  if (!table) {
    ADD_FAILURE() << table.error().message;
    return {};
  }
  return std::move(*table);
}

// A LocalDb of the test's own: the active database path in a folder of the
// test's own, no connection open.
class AppCommands : public commands::testing::DispatcherFixture {
 protected:
  // The base is built from the table before folder_ and local_db_ exist. local_db_ is therefore
  // added to the state in the body, once both members are constructed.
  AppCommands() : DispatcherFixture(program_table()) { state.add(local_db_); }

  void SetUp() override { localdb::dbtest::start_with_database_at(local_db_, main_path()); }

  fs::path main_path() const { return folder_ / "vontrel-0001.sqlite"; }
  // The commands answer with JSON text, so an expected path needs the same quotes and escapes.
  std::string quoted(const fs::path& path) const { return shared::json_quote(path.string()); }

  // Must stay declared before local_db_, whose initialiser reads this folder's path. Destruction
  // runs the other way, so the database goes before its folder.
  localdb::dbtest::TempFolder folder_;
  localdb::LocalDb local_db_{folder_.path()};
};

TEST_F(AppCommands, VersionIsAnsweredBeforeTheDispatcherReturns) {
  commands::testing::Probe probe("app_get_version");
  EXPECT_TRUE(dispatcher.dispatch(probe.request));
  // Nothing waits between dispatch and this check, so an answer that came later from another
  // thread could fail it.
  EXPECT_TRUE(probe.ready());
  EXPECT_EQ(probe.answer(), ok("\"" VONTREL_VERSION "\""));
}

TEST_F(AppCommands, LaunchModeAndSecondDisplayClose) {
  // The flag is flipped between two calls and the second answer must follow it, so the command may
  // not keep the value it first saw.
  app.pos_me = true;
  EXPECT_EQ(call("app_get_launch_mode"), ok(R"({"ok":true,"posMe":true})"));
  app.pos_me = false;
  EXPECT_EQ(call("app_get_launch_mode", Json::array()), ok(R"({"ok":true,"posMe":false})"));

  EXPECT_EQ(call("app_close_second_display"), ok(R"({"ok":true})"));
  // A repeated close still succeeds and still reaches the app, which is why the count is 2 and not
  // 1.
  EXPECT_EQ(call("app_close_second_display"), ok(R"({"ok":true})"));
  EXPECT_EQ(app.second_display_closes.load(), 2);
}

TEST_F(AppCommands, ForeignPagesReachOnlyTheOpenCommands) {
  for (std::string origin : {"http://127.0.0.1:3718", "", "vontrel://app.evil", "VONTREL://APP"}) {
    EXPECT_EQ(call("app_close_second_display", Json::object(), origin),
              rejected("Command app_close_second_display is only available to the program's own pages"))
        << origin;
    EXPECT_EQ(call("get_pos_db_path", Json::object(), origin),
              rejected("Command get_pos_db_path is only available to the program's own pages"));
    EXPECT_EQ(call("pos_db_load_static", Json::object(), origin),
              rejected("Command pos_db_load_static is only available to the program's own pages"));
    // The same origins still get the version, so the refusals above belong to the commands and not
    // to dispatching as such.
    EXPECT_EQ(call("app_get_version", Json::object(), origin), ok("\"" VONTREL_VERSION "\""));
  }
  // Four refused closes leave the count at 0: the origin is judged before the command has any
  // effect.
  EXPECT_EQ(app.second_display_closes.load(), 0);
}

TEST_F(AppCommands, RemoteSupportAnswersOnlyTheMainWindow) {
  // Fails the form check: it names another relay and has none of the five other fields.
  const Json bad_enrollment = Json{{"enrollment", Json{{"relayUrl", "wss://elsewhere:2443/"}}}};
  // Well formed, so this case gets past the form check and shows the window check.
  const Json good_enrollment = Json{{"enrollment", Json{{"relayUrl", "wss://relay.vontrel.com.my:2443/"},
                                                        {"deviceId", std::string(64, 'a')},
                                                        {"deviceCredential", std::string(64, 'b')},
                                                        {"capability", std::string(64, 'c')},
                                                        {"productId", "VT-POS"},
                                                        {"counterName", "Counter 1"}}}};
  struct Case {
    const char* command;
    Json payload;
    const char* from_main;  // this test's handle knows no resource folder
    const char* from_second_display;
  } cases[] = {
      {"windows_support_status", Json::object(), "Windows helper resources are unavailable",
       "Remote support is only available in the main POS window"},
      {"windows_support_set_enabled", Json{{"enabled", false}}, "Windows helper resources are unavailable",
       "Remote support is only available in the main POS window"},
      {"windows_support_open", Json::object(), "Windows helper resources are unavailable",
       "Remote support is only available in the main POS window"},
      {"windows_support_open_source", Json::object(), "Windows helper resources are unavailable",
       "Remote support is only available in the main POS window"},
      {"windows_support_provision", good_enrollment, "Windows helper resources are unavailable",
       "Remote support is only available in the main POS window"},
      // The enrollment's form is judged before the window.
      {"windows_support_provision", bad_enrollment, "Invalid Windows enrollment fields",
       "Invalid Windows enrollment fields"},
  };
  // Each command runs twice, first with the default window label and then as the second display.
  // The main window's answer is a refusal too, but a later one: it got past the window check and
  // stopped at the absent resources.
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.payload), rejected(c.from_main)) << c.command;
    // A probe exposes its request, so the window label can be changed before the call.
    commands::testing::Probe probe(c.command, c.payload);
    probe.request.window_label = "second-display";
    EXPECT_EQ(call(probe), rejected(c.from_second_display)) << c.command;
  }
}

TEST_F(AppCommands, DatabasePathOfThisRunAndTheOriginalOne) {
  EXPECT_EQ(call("get_pos_db_path"), ok(quoted(main_path())));
  const fs::path other = folder_ / "other.db";
  // Changes only the active path. From here false and null give other.db, while true still gives
  // vontrel-0001.sqlite.
  ASSERT_TRUE(localdb::pos_db_path_slot(local_db_)->replace(other));
  EXPECT_EQ(call("get_pos_db_path", {{"original", false}}), ok(quoted(other)));
  EXPECT_EQ(call("get_pos_db_path", {{"original", nullptr}}), ok(quoted(other)));
  EXPECT_EQ(call("get_pos_db_path", {{"original", true}}), ok(quoted(main_path())));
  // The string is not converted to a boolean; the error names the argument and the value it got.
  EXPECT_EQ(call("get_pos_db_path", {{"original", "true"}}),
            rejected("invalid args `original` for command `get_pos_db_path`: "
                     "invalid type: string \"true\", expected a boolean"));
}

TEST_F(AppCommands, QuitClosesTheDatabaseAndEndsWithZero) {
  // Opens the database first, so that quitting has a connection to close.
  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("app_quit"), ok(R"({"ok":true})"));
  // Capture began after the database was opened, so this covers only what quitting itself prints.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(app.second_display_closes.load(), 1);
  // The list of exit codes is read under the app's mutex. A single 0 means that quitting asked for
  // the exit exactly once.
  std::lock_guard lock(app.mutex);
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

// The bill maintenance commands answer in the composed program, on the
// database that the front end's own commands created and filled.
TEST_F(AppCommands, BillMaintenanceOnTheProgramsDatabase) {
  ASSERT_TRUE(call("pos_db_init", {{"req", Json::object()}}).ok);
  // Both rows carry CS-0001, which the refusal and the repair below depend on. Only dockey 1 has a
  // project, for the last step to change.
  ASSERT_TRUE(call("pos_db_execute", {{"req",
                                       {{"sql", "INSERT INTO sl_cs (dockey, docno, project, usc_closed) VALUES "
                                                "(1, 'CS-0001', 'P1', 1), (2, 'CS-0001', '', 1)"}}}})
                  .ok);
  // Merged into the two change requests below, and passed whole as the repair's authorizer.
  const Json authorization = {{"cashier_id", "ANN"},
                              {"cashier_name", "Ann"},
                              {"authorizer_id", "SUP"},
                              {"authorizer_name", "Supervisor"},
                              {"master_authorized", true}};
  Json number = authorization;
  number.update({{"dockey", 2}, {"old_docno", "CS-0001"}, {"new_docno", "CS-0002"}, {"confirmation", "CHANGE"}});
  // Refused although the confirmation is given, because two bills share the old number. The
  // duplicate is thus still there for the repair.
  EXPECT_EQ(call("pos_db_change_bill_number", {{"req", number}}),
            rejected("Original bill number is duplicated. Resolve it before renumbering."));

  // Describes numbers shaped like CS-0001: the prefix, four digits and no suffix.
  const Json sequence = {{"key", "CS"}, {"prefix", "CS-"}, {"suffix", ""}, {"width", 4}};
  // Without confirmed_rows the call only proposes the new numbers, and its answer holds the rows
  // to confirm.
  auto preview = call("pos_db_repair_duplicate_bills", {{"req", {{"sequence", sequence}}}});
  ASSERT_TRUE(preview.ok) << preview.text;
  // Repeats the same sequence and hands back the preview's rows unchanged. The count is 1 because
  // one of the two bills keeps CS-0001 and only the other is renumbered.
  EXPECT_EQ(call("pos_db_repair_duplicate_bills", {{"req",
                                                    {{"sequence", sequence},
                                                     {"confirmed_rows", Json::parse(preview.text)["rows"]},
                                                     {"authorizer", authorization}}}}),
            ok(R"({"count":1})"));

  Json project = authorization;
  project.update(
      {{"dockey", 1}, {"docno", "CS-0001"}, {"old_project", "P1"}, {"new_project", "P2"}, {"confirmation", "CHANGE"}});
  // The request still gives CS-0001 for dockey 1, so it relies on the repair having left that
  // bill's number alone.
  EXPECT_EQ(call("pos_db_change_project_code", {{"req", project}}), ok(R"({"changed":true})"));
}

}  // namespace
}  // namespace vontrel::app
