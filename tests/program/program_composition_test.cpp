// The composed program: every command bound and every route registered is
// listed in commands.txt and routes.txt here (one a line, sorted), the
// routes that run as local work in local_routes.txt, the others with their
// peers' family in peer_families.txt, and the lists name
// nothing the program lacks. A feature that is built but not
// bound, or bound by accident, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/program_commands.hpp"
#include "app/program_invoke.hpp"
#include "app/program_routes.hpp"
#include "commands/arg_types.hpp"
#include "commands/test_support.hpp"
#include "fake_tls_server.hpp"
#include "http_api/router.hpp"
#include "shared/blocking_pool.hpp"
#include "shared/json.hpp"

namespace vontrel::app {
namespace {

using vontrel::testing::FakeReply;
using vontrel::testing::FakeRequest;
using vontrel::testing::FakeTlsServer;

// The non-empty lines of one of the lists beside this test.
std::vector<std::string> listed(const std::string& name) {
  std::ifstream in(std::string(VONTREL_PROGRAM_LISTS) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << name << " is not sorted";
  return lines;
}

// What one side has and the other lacks, for the failure message.
std::string difference(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  std::string text;
  for (const auto& a : actual)
    if (std::find(expected.begin(), expected.end(), a) == expected.end()) text += "\n  not listed: " + a;
  for (const auto& e : expected)
    if (std::find(actual.begin(), actual.end(), e) == actual.end()) text += "\n  not bound:  " + e;
  return text;
}

TEST(ProgramComposition, EveryBoundCommandIsListed) {
  auto table = program_command_table();
  ASSERT_TRUE(table) << table.error().message;
  std::vector<std::string> bound;
  for (auto name : table->names()) bound.emplace_back(name);
  const auto expected = listed("commands.txt");
  EXPECT_EQ(bound, expected) << difference(bound, expected);
}

void reached_entry(commands::CommandCall call) { call.resolve(Json("reached")); }

// One call through the program's own command handler, as the shell makes it
// for the main window's page, and its answer.
commands::InvokeReply invoke(const platform::InvokeHandler& handler, std::string name, std::string json = "{}") {
  std::promise<commands::InvokeReply> answered;
  auto answer = answered.get_future();
  platform::Invocation call;
  call.name = std::move(name);
  call.json = shared::HeldText(std::move(json));
  call.window_label = "main";
  call.origin = std::string(commands::own_page_origin);
  call.reply = Reply([&answered](bool ok, std::string text) { answered.set_value({ok, std::move(text)}); });
  // A call the handler does not take, the shell rejects as unknown.
  const std::string called = call.name;
  if (!handler(std::move(call))) return {false, commands::command_not_found_text(called)};
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
  return answer.get();
}

// Every listed command reaches its entry through the handler the running
// program installs, not only through the dispatcher: a command that is bound
// but routed elsewhere fails here. The entries stand in for the real ones,
// which would act on this machine.
TEST(ProgramComposition, EveryListedCommandReachesItsEntryThroughTheProgramsHandler) {
  auto table = program_command_table();
  ASSERT_TRUE(table) << table.error().message;
  std::vector<commands::CommandBinding> stand_ins;
  for (auto name : table->names()) {
    const commands::CommandBinding* bound = table->find(name);
    stand_ins.push_back({name, commands::EntryKind::sync, reached_entry, bound->access});
  }
  commands::testing::RecordingApp app;
  StateRegistry state;
  shared::BlockingPool pool(1);
  commands::PoolRuntime runtime(pool, pool);
  commands::CommandDispatcher dispatcher(
      {&runtime, &app, &state}, commands::testing::composed({std::span<const commands::CommandBinding>(stand_ins)}));
  const platform::InvokeHandler handler = program_invoke_handler(dispatcher, std::make_shared<CallsInFlight>());

  for (const auto& name : listed("commands.txt")) {
    EXPECT_EQ(invoke(handler, name), commands::testing::ok(R"("reached")")) << name;
  }
  // Only whole names: a prefix, a longer name or another letter case is no
  // command, whichever handler its prefix picks.
  for (const std::string& name : {std::string("windows_support_statu"), std::string("windows_support_status\0x", 24),
                                  std::string("app_get_version\0x", 17), std::string("WINDOWS_SUPPORT_STATUS"),
                                  std::string("windows_support_"), std::string("")}) {
    EXPECT_EQ(invoke(handler, name), commands::testing::rejected("Command " + name + " not found")) << name;
  }
}

// Argument text that is not JSON is refused, with its position, before any
// command runs; text that is JSON reaches the command whole.
std::atomic<int> checked_entry_runs{0};
void checked_entry(commands::CommandCall call) {
  ++checked_entry_runs;
  auto text = call.required("text", commands::text_arg);
  call.resolve(Json(text ? *text : text.error().message));
}

TEST(ProgramComposition, ArgumentTextIsCheckedWholeBeforeAnyCommandRuns) {
  const commands::CommandBinding checked[] = {{"checked", commands::EntryKind::sync, checked_entry}};
  commands::testing::RecordingApp app;
  StateRegistry state;
  shared::BlockingPool pool(1);
  commands::PoolRuntime runtime(pool, pool);
  commands::CommandDispatcher dispatcher({&runtime, &app, &state}, commands::testing::composed({checked}));
  const platform::InvokeHandler handler = program_invoke_handler(dispatcher, std::make_shared<CallsInFlight>());
  struct TextCase {
    std::string json;
    commands::InvokeReply expected;
  };
  const TextCase cases[] = {
      {R"({"text":"a"})", commands::testing::ok(R"("a")")},
      {"{\"text\":\"a\"", commands::testing::rejected("EOF while parsing an object at line 1 column 11")},
      {R"({"text":"a"} x)", commands::testing::rejected("trailing characters at line 1 column 14")},
      {R"({"text":[1,]})", commands::testing::rejected("trailing comma at line 1 column 12")},
      {"{\"text\":\"\xff\"}", commands::testing::rejected("invalid unicode code point at line 1 column 11")},
  };
  int runs = 0;
  for (const TextCase& c : cases) {
    EXPECT_EQ(invoke(handler, "checked", c.json), c.expected) << c.json;
    if (c.expected.ok) ++runs;
    EXPECT_EQ(checked_entry_runs.load(), runs) << c.json;
  }
}

// A call stays open until its command has answered: the program keeps its
// state until then when it ends.
std::promise<void>* held_entry_release = nullptr;
void held_entry(commands::CommandCall call) {
  held_entry_release->get_future().wait();
  call.resolve(Json("released"));
}

TEST(ProgramComposition, TheProgramKnowsWhichCallsAreUnanswered) {
  std::promise<void> release;
  held_entry_release = &release;
  const commands::CommandBinding held[] = {{"held", commands::EntryKind::async, held_entry}};
  commands::testing::RecordingApp app;
  StateRegistry state;
  shared::BlockingPool pool(2);
  commands::PoolRuntime runtime(pool, pool);
  commands::CommandDispatcher dispatcher({&runtime, &app, &state}, commands::testing::composed({held}));
  auto in_flight = std::make_shared<CallsInFlight>();
  const platform::InvokeHandler handler = program_invoke_handler(dispatcher, in_flight);

  EXPECT_TRUE(in_flight->wait_answered(std::chrono::milliseconds(0))) << "nothing called yet";
  std::promise<commands::InvokeReply> answered;
  platform::Invocation call;
  call.name = "held";
  call.json = shared::HeldText(std::string("{}"));
  call.window_label = "main";
  call.origin = std::string(commands::own_page_origin);
  call.reply = Reply([&answered](bool ok, std::string text) { answered.set_value({ok, std::move(text)}); });
  // The handler returns while the command's task waits.
  ASSERT_TRUE(handler(std::move(call)));
  EXPECT_FALSE(in_flight->wait_answered(std::chrono::milliseconds(0)));
  EXPECT_EQ(invoke(handler, "unknown"), commands::testing::rejected("Command unknown not found"));
  EXPECT_FALSE(in_flight->wait_answered(std::chrono::milliseconds(0))) << "the held call is still open";
  release.set_value();
  EXPECT_EQ(answered.get_future().get(), commands::testing::ok(R"("released")"));
  EXPECT_TRUE(in_flight->wait_answered(std::chrono::seconds(60)));
}

TEST(ProgramComposition, EveryRegisteredRouteIsListed) {
  // Routes only: the context's database folder is never used.
  ProgramContext program({::testing::TempDir(), false}, {"vontrel"});
  http_api::Router router;
  auto added = add_program_routes(router, program, http_api::HostedSettings{});
  ASSERT_TRUE(added) << added.error().message;
  std::vector<std::string> registered;
  for (const auto& route : router.routes()) registered.push_back(route.method + " " + route.path);
  std::sort(registered.begin(), registered.end());
  const auto expected = listed("routes.txt");
  EXPECT_EQ(registered, expected) << difference(registered, expected);
}

// The routes whose handlers wait on nothing beyond this machine are those
// listed in local_routes.txt; every other route and the fallback run as
// outside-peer work, which never takes the threads kept for local work, in
// the family of peers peer_families.txt gives it ("family METHOD /path").
TEST(ProgramComposition, OnlyTheListedRoutesRunAsLocalWorkAndTheRestInTheirFamilies) {
  constexpr const char* family_names[shared::peer_family_count] = {
      "accounting", "cloud_api", "myinvois", "terminals", "malls", "center", "mail", "whatsapp", "hosted"};
  // Routes only: the context's database folder is never used.
  ProgramContext program({::testing::TempDir(), false}, {"vontrel"});
  http_api::Router router;
  auto added = add_program_routes(router, program, http_api::HostedSettings{});
  ASSERT_TRUE(added) << added.error().message;
  std::vector<std::string> local;
  std::vector<std::string> outside;
  for (const auto& key : router.routes()) {
    const shared::JobWaits waits = router.find(key.method, key.path)->options.waits;
    if (waits.is_local()) {
      local.push_back(key.method + " " + key.path);
    } else {
      outside.push_back(std::string(family_names[static_cast<std::size_t>(waits.family())]) + " " + key.method + " " +
                        key.path);
    }
  }
  std::sort(local.begin(), local.end());
  std::sort(outside.begin(), outside.end());
  const auto expected_local = listed("local_routes.txt");
  EXPECT_EQ(local, expected_local) << difference(local, expected_local);
  const auto expected_outside = listed("peer_families.txt");
  EXPECT_EQ(outside, expected_outside) << difference(outside, expected_outside);
  EXPECT_EQ(router.fallback().options.waits, shared::JobWaits::outside(shared::PeerFamily::hosted));
}

TEST(ProgramComposition, ARouteRegisteredTwiceFailsTheComposition) {
  // Routes only: the context's database folder is never used.
  ProgramContext program({::testing::TempDir(), false}, {"vontrel"});
  http_api::Router router;
  ASSERT_TRUE(router.add("GET", "/health", [](const http_api::Request&) { return http_api::Response{}; }));
  auto added = add_program_routes(router, program, http_api::HostedSettings{});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "Route GET /health is already registered");
}

// The fallback answers what no route takes: legacy data-sync paths go to the
// hosted server of the settings, the rest is answered here.
TEST(ProgramComposition, UnknownPathsReachTheInstalledFallback) {
  // Routes only: the context's database folder is never used.
  ProgramContext program({::testing::TempDir(), false}, {"vontrel"});
  std::vector<std::string> targets;
  FakeTlsServer hosted([&](const FakeRequest& r) {
    targets.push_back(r.target);
    return FakeReply{200, "application/json", R"({"synced":true})", false, false, {}};
  });
  http_api::HostedSettings settings;
  settings.default_base = hosted.base_url();
  settings.ca_file = hosted.ca_file();
  settings.timeout = std::chrono::seconds(30);
  http_api::Router router;
  ASSERT_TRUE(add_program_routes(router, program, settings));

  const http_api::Route& fallback = router.fallback();
  EXPECT_EQ(fallback.options.body_limit, http_api::fallback_body_limit);
  EXPECT_EQ(fallback.options.body, http_api::BodyMode::handler_reads);

  http_api::Request unknown;
  unknown.method = "GET";
  unknown.path = "/old_report";
  http_api::Response not_ported = fallback.handler(unknown);
  EXPECT_EQ(not_ported.status, 501);
  EXPECT_EQ(not_ported.body, R"({"ok":false,"error":"This Vontrel API endpoint has not been ported to direct yet."})");

  http_api::Request sync;
  sync.method = "POST";
  sync.path = "/upload_settings";
  sync.body = "{}";
  http_api::Response forwarded = fallback.handler(sync);
  EXPECT_EQ(forwarded.status, 200);
  EXPECT_EQ(forwarded.body, R"({"synced":true})");
  EXPECT_EQ(targets, std::vector<std::string>{"/upload_settings"});
}

}  // namespace
}  // namespace vontrel::app
