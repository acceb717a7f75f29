#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/arg_types.hpp"
#include "commands/refusal_commands.hpp"
#include "commands/test_support.hpp"
#include "records/localdb_requests.hpp"
#include "records/record_io.hpp"

namespace vontrel::commands {
namespace {

using testing::DispatcherFixture;
using testing::ok;
using testing::Probe;
using testing::rejected;

// Entries of the test's own table: a version-like inline answer, a sync
// entry with arguments, one that throws, open ones and one that uses the
// application handle.
void test_version_entry(CommandCall call) { call.resolve("1.2.3"); }
void echo_count_entry(CommandCall call) {
  auto count = call.required<std::int64_t>("count", records::read_plain_value<std::int64_t>);
  if (!count) return call.reject(count.error().message);
  auto label = call.optional("label", text_arg);
  if (!label) return call.reject(label.error().message);
  call.resolve(Json{{"count", *count}, {"label", label->value_or("none")}});
}
void throwing_entry(CommandCall) { throw std::runtime_error("broken entry"); }
void close_entry(CommandCall call) {
  call.app().close_second_display_window();
  call.resolve(Json{{"ok", true}});
}

const CommandBinding test_bindings[] = {
    {"test_version", EntryKind::inline_arm, test_version_entry, PageAccess::any_page},
    {"test_echo_count", EntryKind::sync, echo_count_entry},
    {"test_throws", EntryKind::sync, throwing_entry},
    {"test_throws_async", EntryKind::async, throwing_entry},
    {"test_open", EntryKind::sync, echo_count_entry, PageAccess::any_page},
    {"test_close", EntryKind::inline_arm, close_entry},
};

class Dispatcher : public DispatcherFixture {
 protected:
  Dispatcher() : DispatcherFixture({refusal_command_bindings(), test_bindings}) {}
};

TEST(CommandTable, ComposesTheListsAndRefusesANameBoundTwice) {
  auto table = CommandTable::compose({refusal_command_bindings(), test_bindings});
  ASSERT_TRUE(table) << table.error().message;
  std::vector<std::string_view> expected;
  for (const auto& binding : refusal_command_bindings()) expected.push_back(binding.name);
  for (const auto& binding : test_bindings) expected.push_back(binding.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table->names(), expected);
  for (const auto& binding : test_bindings) EXPECT_EQ(table->find(binding.name), &binding);
  EXPECT_EQ(table->find("test_versio"), nullptr);

  const CommandBinding clash[] = {{"test_open", EntryKind::sync, test_version_entry}};
  auto across = CommandTable::compose({test_bindings, clash});
  ASSERT_FALSE(across);
  EXPECT_EQ(across.error().message, "Command test_open is bound twice");

  const CommandBinding twice[] = {{"x", EntryKind::sync, test_version_entry}, {"x", EntryKind::async, close_entry}};
  auto within = CommandTable::compose({twice});
  ASSERT_FALSE(within);
  EXPECT_EQ(within.error().message, "Command x is bound twice");

  const CommandBinding unbound[] = {{"y", EntryKind::sync, nullptr}};
  auto no_entry = CommandTable::compose({unbound});
  ASSERT_FALSE(no_entry);
  EXPECT_EQ(no_entry.error().message, "Command y has no entry");
}

TEST_F(Dispatcher, MatchesOnlyTheWholeExactName) {
  for (std::string name : {"Test_version", "test_version ", "test_versio", " test_version", "windows_support",
                           "windows_support_status", ""}) {
    Probe probe(name);
    EXPECT_FALSE(dispatcher.dispatch(probe.request)) << name;
    // Left to the caller: still unanswered and whole.
    EXPECT_FALSE(probe.request.reply.answered());
    EXPECT_EQ(probe.request.name, name);
    reject_unknown_command(probe.request);
    EXPECT_EQ(probe.answer(), rejected("Command " + name + " not found"));
  }
}

TEST_F(Dispatcher, InlineArmAnswersBeforeReturning) {
  Probe probe("test_version");
  EXPECT_TRUE(dispatcher.dispatch(probe.request));
  EXPECT_TRUE(probe.ready());
  EXPECT_EQ(probe.answer(), ok("\"1.2.3\""));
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
      {"android_backup_database", Json::object(), rejected("Automatic Android backups are only available on Android.")},
      {"android_backup_database",
       {{"force", nullptr}},
       rejected("Automatic Android backups are only available on Android.")},
      {"android_backup_database",
       {{"force", "yes"}},
       rejected("invalid args `force` for command `android_backup_database`: "
                "invalid type: string \"yes\", expected a boolean")},
      {"query_sy_profile_direct",
       {{"serverIp", "x"}, {"dbFilename", "y"}},
       rejected("invalid args `dbIn` for command `query_sy_profile_direct`: "
                "command query_sy_profile_direct missing required key dbIn")},
      {"query_sy_profile_direct",
       {{"dbIn", "a"}, {"serverIp", "b"}, {"dbFilename", "c"}},
       rejected("query_sy_profile_direct is only available on Android.")},
      {"query_sy_profile_direct",
       {{"dbIn", "a"}, {"serverIp", "b"}, {"dbFilename", "c"}, {"fbUser", 5}},
       rejected("invalid args `fbUser` for command `query_sy_profile_direct`: "
                "invalid type: integer `5`, expected a string")},
      {"ardenoacc_optimize_database", all_texts,
       rejected("invalid args `refresh` for command `ardenoacc_optimize_database`: "
                "command ardenoacc_optimize_database missing required key refresh")},
      {"ardenoacc_optimize_database", optimize,
       rejected("Ardeno-ACC database optimisation requires a native development build.")},
      // Two wrong arguments: only the first in the argument order counts.
      {"ardenoacc_optimize_database",
       {{"refresh", "yes"}, {"dbIn", 1}},
       rejected("invalid args `refresh` for command `ardenoacc_optimize_database`: "
                "invalid type: string \"yes\", expected a boolean")},
      {"ardenoacc_optimize_database", optimize_bad_refresh,
       rejected("invalid args `refresh` for command `ardenoacc_optimize_database`: "
                "invalid type: string \"yes\", expected a boolean")},
      {"ardenoacc_set_db_version", all_texts,
       rejected("Setting the Ardeno-ACC database version requires a native development build.")},
      {"ardenoacc_set_db_version",
       {{"dbIn", nullptr}},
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
    EXPECT_EQ(call("test_close", Json::object(), origin),
              rejected("Command test_close is only available to the program's own pages"))
        << origin;
    EXPECT_EQ(call("android_backup_database", Json::object(), origin),
              rejected("Command android_backup_database is only available to the program's own pages"));
    EXPECT_EQ(call("test_version", Json::object(), origin), ok("\"1.2.3\""));
  }
  EXPECT_EQ(app.second_display_closes.load(), 0);
  EXPECT_EQ(call("test_close"), ok(R"({"ok":true})"));
  EXPECT_EQ(app.second_display_closes.load(), 1);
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
    make_call(probe, runtime, app).run_database([]() -> Result<Json> { throw std::runtime_error("disk \"gone\""); });
    InvokeReply reply = probe.answer();
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with("Database worker failed: task ")) << reply.text;
    EXPECT_TRUE(reply.text.ends_with(R"( panicked with message "disk \"gone\"")")) << reply.text;
  }
  {
    Probe probe("job");
    make_call(probe, runtime, app).run_blocking([]() -> Result<Json> { throw 7; }, "Open database task failed: {}");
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
                      [](std::string failure) -> Result<Json> {
                        return Json{{"error", "failed: " + failure}};
                      });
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
  CommandCall(std::move(probe.request), CommandServices{&stopped_runtime, &app}).run_database([]() -> Result<Json> {
    return Json(1);
  });
  InvokeReply reply = probe.answer();
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("Database worker failed: task ")) << reply.text;
  EXPECT_TRUE(reply.text.ends_with(" was cancelled")) << reply.text;
}

// A job that waits on another machine takes a place for such work; with
// the only place held, it waits while a local job runs beside the holder.
TEST_F(Dispatcher, AnOutsideJobWaitsForAPlaceWhereALocalJobRuns) {
  shared::BlockingPool two(2, 1);
  PoolRuntime split(two, two);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  auto holder = two.run(
      [&holding, released] {
        holding.set_value();
        released.wait();
        return 0;
      },
      shared::JobWaits::outside(shared::PeerFamily::accounting));
  holding.get_future().wait();

  Probe outside("mail");
  std::atomic<bool> outside_ran{false};
  CommandCall(std::move(outside.request), CommandServices{&split, &app})
      .run_outside(
          shared::PeerFamily::mail,
          [&outside_ran]() -> Result<Json> {
            outside_ran = true;
            return Json("sent");
          },
          "SMTP task failed: {}");
  Probe local("job");
  CommandCall(std::move(local.request), CommandServices{&split, &app})
      .run_blocking([]() -> Result<Json> { return Json("local"); }, "{}");
  EXPECT_EQ(local.answer(), ok(R"("local")"));
  EXPECT_FALSE(outside_ran.load()) << "the outside job took the thread kept for local work";
  EXPECT_FALSE(outside.ready());
  release.set_value();
  EXPECT_EQ(outside.answer(), ok(R"("sent")"));
  EXPECT_EQ(holder.get().value(), 0);
}

TEST_F(Dispatcher, EntriesFollowTheRulesOfTheirBinding) {
  auto run = [&](std::string name, Json payload, std::string origin = std::string(own_page_origin)) {
    Probe probe(name, std::move(payload), std::move(origin));
    EXPECT_TRUE(dispatcher.dispatch(probe.request)) << name;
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
  EXPECT_EQ(run("test_echo_count", {{"count", 1.5}}),
            rejected(frame + "invalid type: floating point `1.5`, expected i64"));
  EXPECT_EQ(run("test_echo_count", {{"count", "3"}}), rejected(frame + "invalid type: string \"3\", expected i64"));
  EXPECT_EQ(run("test_echo_count", {{"count", nullptr}}), rejected(frame + "invalid type: null, expected i64"));
  EXPECT_EQ(run("test_echo_count", {{"count", 18446744073709551615ull}}),
            rejected(frame + "invalid value: integer `18446744073709551615`, expected i64"));
  EXPECT_EQ(
      run("test_echo_count", {{"count", 1}, {"label", 2}}),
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

  Probe unknown("test_unknown");
  EXPECT_FALSE(dispatcher.dispatch(unknown.request));
}

// The arguments are read from the text as the page wrote it: keys as
// decoded, a repeated key by its last value, white space anywhere, and an
// argument text dropped once read is gone.
TEST_F(Dispatcher, ArgumentsAreReadFromTheTextAsWritten) {
  struct TextCase {
    std::string text;
    InvokeReply expected;
  };
  const TextCase cases[] = {
      {R"({"count":1,"count":2})", ok(R"({"count":2,"label":"none"})")},
      {R"( { "c\u006funt" : 7 , "label" : "a\"b" } )", ok(R"({"count":7,"label":"a\"b"})")},
      {R"({"label":null,"count":[1],"count":5})", ok(R"({"count":5,"label":"none"})")},
      {R"({"count":5,"label":{"x":[1,2]}})",
       rejected("invalid args `label` for command `test_echo_count`: invalid type: map, expected a string")},
      {R"({"Count":5})", rejected("invalid args `count` for command `test_echo_count`: "
                                  "command test_echo_count missing required key count")},
      {R"([5])", rejected("invalid args `count` for command `test_echo_count`: "
                          "command test_echo_count missing required key count")},
  };
  for (const TextCase& c : cases) {
    Probe probe("test_echo_count");
    probe.request.payload = shared::HeldText(c.text);
    EXPECT_EQ(call(probe), c.expected) << c.text;
  }

  Probe probe("job", {{"count", 3}});
  CommandCall read(std::move(probe.request), CommandServices{&runtime, &app});
  EXPECT_EQ(read.required<std::int64_t>("count", records::read_plain_value<std::int64_t>), 3);
  read.drop_arguments();
  EXPECT_EQ(read.required<std::int64_t>("count", records::read_plain_value<std::int64_t>).error().message,
            "invalid args `count` for command `job`: command job missing required key count");
}

// A value read in its text's room: from text the call alone holds, the
// bytes land in that text, which the call hands on with them; text shared
// with another holder is copied first and stays as it was; a bad element
// gets the argument-error frame.
TEST_F(Dispatcher, AnArgumentReadInItsTextsRoomTakesTheTextAlong) {
  const std::string text = R"({"other":"x","req":{"data":[10,200,3],"backupBeforeReplace":true},"tail":1})";
  Probe alone("job");
  alone.request.payload = shared::HeldText(std::string(text));
  CommandCall call(std::move(alone.request), CommandServices{&runtime, &app});
  auto req = call.required_in_place("req", records::read_from_writable_argument<records::PosDbRestoreRequest>);
  ASSERT_TRUE(req) << req.error().message;
  EXPECT_TRUE(std::ranges::equal(req->data.bytes(), std::vector<std::uint8_t>{10, 200, 3}));
  EXPECT_EQ(req->backupBeforeReplace, true);
  shared::HeldText kept = call.take_arguments();
  const auto* at = reinterpret_cast<const char*>(req->data.bytes().data());
  EXPECT_TRUE(at > kept.view().data() && at < kept.view().data() + kept.view().size());
  EXPECT_EQ(call.required<std::int64_t>("tail", records::read_plain_value<std::int64_t>).error().message,
            "invalid args `tail` for command `job`: command job missing required key tail");

  Probe shared_probe("job");
  const shared::HeldText held{std::string(text)};
  shared_probe.request.payload = held;
  CommandCall sharing(std::move(shared_probe.request), CommandServices{&runtime, &app});
  auto copied = sharing.required_in_place("req", records::read_from_writable_argument<records::PosDbRestoreRequest>);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_TRUE(std::ranges::equal(copied->data.bytes(), std::vector<std::uint8_t>{10, 200, 3}));
  EXPECT_EQ(held.view(), text);

  Probe bad("pos_db_restore");
  bad.request.payload = shared::HeldText(std::string(R"({"req":{"data":[1,2,-3]}})"));
  CommandCall refused(std::move(bad.request), CommandServices{&runtime, &app});
  EXPECT_EQ(refused.required_in_place("req", records::read_from_writable_argument<records::PosDbRestoreRequest>)
                .error()
                .message,
            "invalid args `req` for command `pos_db_restore`: invalid value: integer `-3`, expected u8");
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
