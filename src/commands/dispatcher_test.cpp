#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "commands/arg_types.hpp"
#include "commands/test_support.hpp"
#include "records/record_io.hpp"

namespace vontrel::commands {
namespace {

using testing::DispatcherFixture;
using testing::ok;
using testing::Probe;
using testing::rejected;

using Dispatcher = DispatcherFixture;

TEST(CommandTable, NamesAreDistinctAndEveryEntryIsBound) {
  std::set<std::string_view> names;
  for (const auto& binding : command_table()) {
    EXPECT_TRUE(names.insert(binding.name).second) << binding.name;
    EXPECT_NE(binding.entry, nullptr) << binding.name;
    EXPECT_EQ(find_command(binding.name), &binding);
  }
}

TEST_F(Dispatcher, MatchesOnlyTheWholeExactName) {
  for (std::string name : {"App_get_version", "app_get_version ", "app_get_versio", " app_get_version",
                           "windows_support", "windows_support_status", ""}) {
    Probe probe(name);
    EXPECT_FALSE(dispatcher.dispatch(probe.request)) << name;
    // Left to the caller: still unanswered and whole.
    EXPECT_FALSE(probe.request.resolver.answered());
    EXPECT_EQ(probe.request.name, name);
    reject_unknown_command(probe.request);
    EXPECT_EQ(probe.answer(), rejected("Command " + name + " not found"));
  }
}

TEST_F(Dispatcher, InlineArmAnswersBeforeReturning) {
  Probe probe("app_get_version");
  EXPECT_TRUE(dispatcher.dispatch(probe.request));
  EXPECT_TRUE(probe.ready());
  EXPECT_EQ(probe.answer(), ok("\"" VONTREL_VERSION "\""));
}

TEST_F(Dispatcher, LaunchModeAndSecondDisplayClose) {
  app.pos_me = true;
  EXPECT_EQ(call("app_get_launch_mode"), ok(R"({"ok":true,"posMe":true})"));
  app.pos_me = false;
  EXPECT_EQ(call("app_get_launch_mode", Json::array()), ok(R"({"ok":true,"posMe":false})"));

  EXPECT_EQ(call("app_close_second_display"), ok(R"({"ok":true})"));
  EXPECT_EQ(call("app_close_second_display"), ok(R"({"ok":true})"));
  EXPECT_EQ(app.second_display_closes.load(), 2);
}

struct RefusalCase {
  std::string name;
  Json payload;
  InvokeReply expected;
};

TEST_F(Dispatcher, FixedRefusalsReadTheirArgumentsFirst) {
  const Json all_texts = {{"dbIn", "a"}, {"serverIp", "b"}, {"dbFilename", "c"}, {"fbUser", "d"}, {"fbPassword", "e"}};
  Json optimize = all_texts;
  optimize["refresh"] = true;
  Json admin = all_texts;
  admin["action"] = "set";
  Json optimize_bad_refresh = all_texts;
  optimize_bad_refresh["refresh"] = "yes";

  const RefusalCase cases[] = {
      {"android_backup_database", Json::object(),
       rejected("Automatic Android backups are only available on Android.")},
      {"android_backup_database", {{"force", nullptr}},
       rejected("Automatic Android backups are only available on Android.")},
      {"android_backup_database", {{"force", "yes"}},
       rejected("invalid args `force` for command `android_backup_database`: "
                "invalid type: string \"yes\", expected a boolean")},
      {"query_sy_profile_direct", {{"serverIp", "x"}, {"dbFilename", "y"}},
       rejected("invalid args `dbIn` for command `query_sy_profile_direct`: "
                "command query_sy_profile_direct missing required key dbIn")},
      {"query_sy_profile_direct", {{"dbIn", "a"}, {"serverIp", "b"}, {"dbFilename", "c"}},
       rejected("query_sy_profile_direct is only available on Android.")},
      {"query_sy_profile_direct", {{"dbIn", "a"}, {"serverIp", "b"}, {"dbFilename", "c"}, {"fbUser", 5}},
       rejected("invalid args `fbUser` for command `query_sy_profile_direct`: "
                "invalid type: integer `5`, expected a string")},
      {"ardenoacc_optimize_database", all_texts,
       rejected("invalid args `refresh` for command `ardenoacc_optimize_database`: "
                "command ardenoacc_optimize_database missing required key refresh")},
      {"ardenoacc_optimize_database", optimize,
       rejected("Ardeno-ACC database optimisation requires a native development build.")},
      // Two wrong arguments: only the first in the argument order counts.
      {"ardenoacc_optimize_database", {{"refresh", "yes"}, {"dbIn", 1}},
       rejected("invalid args `refresh` for command `ardenoacc_optimize_database`: "
                "invalid type: string \"yes\", expected a boolean")},
      {"ardenoacc_optimize_database", optimize_bad_refresh,
       rejected("invalid args `refresh` for command `ardenoacc_optimize_database`: "
                "invalid type: string \"yes\", expected a boolean")},
      {"ardenoacc_set_db_version", all_texts,
       rejected("Setting the Ardeno-ACC database version requires a native development build.")},
      {"ardenoacc_set_db_version", {{"dbIn", nullptr}},
       rejected("invalid args `dbIn` for command `ardenoacc_set_db_version`: "
                "invalid type: null, expected a string")},
      {"ardenoacc_admin_password", admin,
       rejected("Ardeno-ACC Admin password maintenance requires a native development build.")},
      // A payload that is not an object has no members.
      {"ardenoacc_admin_password", Json::array({"set", "a"}),
       rejected("invalid args `action` for command `ardenoacc_admin_password`: "
                "command ardenoacc_admin_password missing required key action")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.payload), c.expected) << c.name << " " << c.payload.dump();
  }
}

TEST_F(Dispatcher, BytesPayloadFailsTheFirstJsonArgument) {
  Probe probe("query_sy_profile_direct");
  probe.request.payload = InvokeBytes{1, 2, 3};
  EXPECT_EQ(call(probe), rejected("invalid args `dbIn` for command `query_sy_profile_direct`: command "
                                  "query_sy_profile_direct expected a value for key dbIn but the IPC "
                                  "call used a bytes payload"));
}

TEST_F(Dispatcher, ForeignPagesReachOnlyTheOpenCommands) {
  for (std::string origin : {"http://127.0.0.1:3718", "", "vontrel://app.evil", "VONTREL://APP"}) {
    EXPECT_EQ(call("app_close_second_display", Json::object(), origin),
              rejected("Command app_close_second_display is only available to the program's own pages"))
        << origin;
    EXPECT_EQ(call("get_pos_db_path", Json::object(), origin),
              rejected("Command get_pos_db_path is only available to the program's own pages"));
    EXPECT_EQ(call("app_get_version", Json::object(), origin), ok("\"" VONTREL_VERSION "\""));
  }
  EXPECT_EQ(app.second_display_closes.load(), 0);
}

// An entry whose answer comes from a job of the blocking pool.
CommandCall make_call(Probe& probe, CommandRuntime& runtime, AppHandle& app) {
  return CommandCall(std::move(probe.request), CommandServices{&runtime, &app});
}

TEST_F(Dispatcher, BlockingJobOutcomeAndFailureTexts) {
  {
    Probe probe("job");
    make_call(probe, runtime, app).run_database([]() -> Result<Json> { return Json{{"ok", true}}; });
    EXPECT_EQ(probe.answer(), ok(R"({"ok":true})"));
  }
  {
    Probe probe("job");
    make_call(probe, runtime, app).run_database([]() -> Result<Json> { return fail("Bill was not found."); });
    EXPECT_EQ(probe.answer(), rejected("Bill was not found."));
  }
  {
    Probe probe("job");
    make_call(probe, runtime, app).run_database([]() -> Result<Json> {
      throw std::runtime_error("disk \"gone\"");
    });
    InvokeReply reply = probe.answer();
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with("Database worker failed: task ")) << reply.text;
    EXPECT_TRUE(reply.text.ends_with(R"( panicked with message "disk \"gone\"")")) << reply.text;
  }
  {
    Probe probe("job");
    make_call(probe, runtime, app)
        .run_blocking([]() -> Result<Json> { throw 7; }, "Open database task failed: {}");
    InvokeReply reply = probe.answer();
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with("Open database task failed: task ")) << reply.text;
    EXPECT_TRUE(reply.text.ends_with(" panicked")) << reply.text;
  }
  {
    // An answer instead of a rejection.
    Probe probe("job");
    make_call(probe, runtime, app)
        .run_blocking([]() -> Result<Json> { throw std::runtime_error("x"); },
                      [](std::string failure) -> Result<Json> { return Json{{"error", "failed: " + failure}}; });
    InvokeReply reply = probe.answer();
    EXPECT_TRUE(reply.ok);
    EXPECT_NE(reply.text.find("failed: task "), std::string::npos) << reply.text;
  }
}

TEST_F(Dispatcher, CancelledJobIsAnsweredWithTheCancellationText) {
  shared::BlockingPool stopped(1);
  stopped.stop();
  PoolRuntime stopped_runtime(pool, stopped);
  Probe probe("job");
  CommandCall(std::move(probe.request), CommandServices{&stopped_runtime, &app})
      .run_database([]() -> Result<Json> { return Json(1); });
  InvokeReply reply = probe.answer();
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("Database worker failed: task ")) << reply.text;
  EXPECT_TRUE(reply.text.ends_with(" was cancelled")) << reply.text;
}

// Entries of a program table: a sync entry, one that throws, an open one.
void echo_count_entry(CommandCall call) {
  auto count = call.required<std::int64_t>("count", records::read_plain_value<std::int64_t>);
  if (!count) return call.reject(count.error().message);
  auto label = call.optional("label", text_arg);
  if (!label) return call.reject(label.error().message);
  call.resolve(Json{{"count", *count}, {"label", label->value_or("none")}});
}
void throwing_entry(CommandCall) { throw std::runtime_error("broken entry"); }
void shadowed_entry(CommandCall call) { call.resolve("shadowed"); }

const CommandBinding program_table[] = {
    {"test_echo_count", EntryKind::sync, echo_count_entry},
    {"test_throws", EntryKind::sync, throwing_entry},
    {"test_throws_async", EntryKind::async, throwing_entry},
    {"test_open", EntryKind::sync, echo_count_entry, PageAccess::any_page},
    {"app_get_version", EntryKind::sync, shadowed_entry},
};

TEST_F(Dispatcher, ProgramBindingsFollowTheSameRules) {
  CommandDispatcher with_program({&runtime, &app}, program_table);
  auto run = [&](std::string name, Json payload, std::string origin = std::string(own_page_origin)) {
    Probe probe(name, std::move(payload), std::move(origin));
    EXPECT_TRUE(with_program.dispatch(probe.request)) << name;
    // Sync entries have answered by the time the dispatcher returns.
    if (name != "test_throws_async") {
      EXPECT_TRUE(probe.ready()) << name;
    }
    return probe.answer();
  };
  EXPECT_EQ(run("test_echo_count", {{"count", 3}}), ok(R"({"count":3,"label":"none"})"));
  EXPECT_EQ(run("test_echo_count", {{"count", -3}, {"label", nullptr}}), ok(R"({"count":-3,"label":"none"})"));
  EXPECT_EQ(run("test_echo_count", {{"count", 3}, {"label", "x"}, {"extra", {1, 2}}}),
            ok(R"({"count":3,"label":"x"})"));

  const std::string frame = "invalid args `count` for command `test_echo_count`: ";
  EXPECT_EQ(run("test_echo_count", {{"count", 1.5}}), rejected(frame + "invalid type: floating point `1.5`, expected i64"));
  EXPECT_EQ(run("test_echo_count", {{"count", "3"}}), rejected(frame + "invalid type: string \"3\", expected i64"));
  EXPECT_EQ(run("test_echo_count", {{"count", nullptr}}), rejected(frame + "invalid type: null, expected i64"));
  EXPECT_EQ(run("test_echo_count", {{"count", 18446744073709551615ull}}),
            rejected(frame + "invalid value: integer `18446744073709551615`, expected i64"));
  EXPECT_EQ(run("test_echo_count", {{"count", 1}, {"label", 2}}),
            rejected("invalid args `label` for command `test_echo_count`: invalid type: integer `2`, expected a string"));

  // An entry that throws is answered all the same and the next call works.
  EXPECT_EQ(run("test_throws", Json::object()), rejected("broken entry"));
  InvokeReply async_failure = run("test_throws_async", Json::object());
  EXPECT_FALSE(async_failure.ok);
  EXPECT_TRUE(async_failure.text.starts_with("task ")) << async_failure.text;
  EXPECT_TRUE(async_failure.text.ends_with(R"( panicked with message "broken entry")")) << async_failure.text;
  EXPECT_EQ(run("test_echo_count", {{"count", 4}}), ok(R"({"count":4,"label":"none"})"));

  EXPECT_EQ(run("test_echo_count", {{"count", 3}}, "http://127.0.0.1:3718"),
            rejected("Command test_echo_count is only available to the program's own pages"));
  EXPECT_EQ(run("test_open", {{"count", 3}}, "http://127.0.0.1:3718"), ok(R"({"count":3,"label":"none"})"));
  // The command table wins over a program binding of the same name.
  EXPECT_EQ(run("app_get_version", Json::object()), ok("\"" VONTREL_VERSION "\""));

  Probe unknown("test_unknown");
  EXPECT_FALSE(with_program.dispatch(unknown.request));
}

TEST_F(Dispatcher, RawBodyIsTakenOutOfTheCall) {
  Probe bytes_probe("job");
  bytes_probe.request.payload = InvokeBytes{0x50, 0x4b, 3, 4};
  CommandCall with_bytes(std::move(bytes_probe.request), CommandServices{&runtime, &app});
  EXPECT_EQ(with_bytes.take_bytes(), (InvokeBytes{0x50, 0x4b, 3, 4}));

  Probe json_probe("job", {{"data", {1, 2}}});
  CommandCall with_json(std::move(json_probe.request), CommandServices{&runtime, &app});
  EXPECT_EQ(with_json.take_bytes(), std::nullopt);
}

TEST_F(Dispatcher, WindowLabelOfACallOutsideAWindow) {
  Probe probe("job");
  probe.request.window_label.reset();
  CommandCall call(std::move(probe.request), CommandServices{&runtime, &app});
  EXPECT_EQ(call.window_label().error().message, "current webview is not a WebviewWindow");
}

}  // namespace
}  // namespace vontrel::commands
