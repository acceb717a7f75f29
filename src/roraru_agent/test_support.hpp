#pragma once
// A home folder of its own for one agent test: HOME points into a private
// temporary folder, so the agent's fixed paths (the counter database and the
// log under <home>/lumacrest/vontrel7) land there. The counter database is a
// copy of the blank template, changed by the test's SQL.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_roraru.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/test_connection.hpp"
#include "platform/core/process.hpp"
#include "records/json_answer.hpp"
#include "records/json_text.hpp"
#include "roraru_agent/agent_config.hpp"
#include "roraru_agent/center_client.hpp"
#include "roraru_agent/downsync.hpp"
#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/ws_timings.hpp"
#include "testing/environment.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::roraru_agent {

class AgentHome {
 public:
  AgentHome() : folder_("agent-home"), home_("HOME", folder_.path().string()) {}

  std::filesystem::path database_folder() const { return folder_.path() / "lumacrest" / "vontrel7"; }
  std::filesystem::path counter_db() const { return database_folder() / "vontrel-0001.sqlite"; }
  std::filesystem::path log_file() const { return database_folder() / "log" / "vontrel-center-agent.log"; }
  std::string log_text() const { return testing::read_text(log_file()); }

  // The blank template as the counter database.
  void create_counter_db() const {
    std::filesystem::create_directories(database_folder());
    std::filesystem::copy_file(VONTREL_BLANK_DATABASE, counter_db(), std::filesystem::copy_options::overwrite_existing);
  }

  void sql(const std::string& statements) const {
    auto db = localdb::open_test_connection(counter_db().string());
    ASSERT_TRUE(db.has_value()) << db.error().message;
    auto done = db->exec(statements);
    ASSERT_TRUE(done.has_value()) << done.error().message << " in " << statements;
  }

  void set(const std::string& code, const std::string& value) const {
    sql("UPDATE setting_preference SET VALUE = '" + value + "' WHERE CODE = '" + code + "'");
  }

  // A counter configured for the center at `url` under the template's keys.
  void configure(const std::string& url, const std::string& pairing_key) const {
    create_counter_db();
    set("g_ardenoaccDatabaseIn", "6");
    set("g_productId", "PRD-7");
    set("g_counterId", "[C1]");
    set("g_companyName", "[KEDAI RUNCIT AMAN]");
    set("g_vontrelRoraruPairingKey", pairing_key);
    set("g_vontrelOwnRoraru", "1");
    set("g_vontrelRoraruApiUrl", url);
  }

 private:
  testing::TempFolder folder_;
  testing::ScopedEnvironment home_;
};

inline constexpr const char* pairing_key = "pk-4d1b0c-secret-pairing-key";

// A counter paired with a fake center it trusts through the test CA.
struct PairedCounter {
  testing::FakeRoraru center;
  AgentHome home;
  testing::ScopedEnvironment ca{center_ca_file_variable, center.ca_file()};

  PairedCounter() {
    center.accept_pairing_key(pairing_key);
    home.configure(center.base_url(), pairing_key);
  }

  AgentConfig config() const {
    auto loaded = load_agent_config();
    EXPECT_TRUE(loaded.has_value() && loaded->has_value());
    return loaded && *loaded ? **loaded : AgentConfig{};
  }
};

inline std::shared_ptr<CenterClient> make_client() {
  auto client = CenterClient::create();
  EXPECT_TRUE(client.has_value());
  return client ? *client : nullptr;
}

// A file of tests/fake_roraru/fixtures, byte for byte.
inline std::string roraru_fixture(const std::string& name) {
  return testing::read_text(std::filesystem::path(VONTREL_RORARU_FIXTURES) / name);
}

// SHA-256 of a text by the sha256sum tool, never by the agent's own code.
inline std::string sha256sum_text(const std::string& text) {
  auto tool = platform::start_process({"/usr/bin/sha256sum", {}, platform::Stream::pipe, platform::Stream::pipe});
  EXPECT_TRUE(tool.has_value());
  if (!tool) return {};
  auto outcome = tool->finish(text, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(outcome.has_value());
  return outcome ? outcome->output.substr(0, 64) : std::string();
}

// The checksum line of a fixture's .sha256 file.
inline std::string fixture_line(const std::string& name) { return roraru_fixture(name).substr(0, 64); }

inline Json roraru_json(const std::string& text) {
  auto value = records::read_json_text(text);
  EXPECT_TRUE(value.has_value()) << text.substr(0, 200);
  return value ? *value : Json();
}

// An object's member names in their order.
inline std::vector<std::string> member_names_of(const Json& object) {
  std::vector<std::string> names;
  if (object.is_object()) {
    for (const auto& [name, value] : object.items()) names.push_back(name);
  }
  return names;
}

// The first column of the first row as text ("<no row>" for none).
inline std::string sqlite_value(const AgentHome& home, const std::string& sql) {
  auto db = localdb::open_test_connection(home.counter_db().string());
  EXPECT_TRUE(db.has_value());
  auto statement = db->prepare(sql);
  EXPECT_TRUE(statement.has_value()) << statement.error().message;
  if (!statement) return "<error>";
  auto row = statement->step();
  if (!row || !*row) return "<no row>";
  return statement->column_text(0);
}

// Every table of the counter database as the sqlite3 shell dumps it: what a
// failed apply must leave byte for byte as it was.
inline std::string counter_dump(const AgentHome& home) {
  auto shell = platform::start_process(
      {"/usr/bin/sqlite3", {home.counter_db().string(), ".dump"}, platform::Stream::pipe, platform::Stream::pipe});
  EXPECT_TRUE(shell.has_value());
  if (!shell) return {};
  auto outcome = shell->finish("", std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(outcome.has_value());
  return outcome ? outcome->output : std::string();
}

// A value the counter database must hold after a case: the first column of
// the query's first row as text.
struct CounterCheck {
  std::string sql;
  std::string expected;
};

struct ApplyCase {
  const char* name;
  std::string setup;  // SQL run on the fresh counter first
  std::string payload;
  std::string error;  // "" for success
  std::vector<CounterCheck> checks;
};

// A data set's apply over its payload as received.
using CaseApply =
    std::function<Result<void>(records::JsonPlace payload, std::int64_t revision, std::string_view checksum)>;

// The payload text as the downsync hands it to a data set: checked whole,
// then read where it lies (the text must outlive the place). A text that
// does not read fails the test.
inline records::JsonPlace received_payload(std::string_view payload) {
  EXPECT_TRUE(records::check_json_text(payload).has_value()) << payload.substr(0, 200);
  return records::JsonPlace::of_checked(payload);
}

// Each case on a fresh counter made from the template, its payload text
// applied as received as revision 1 with the checksum "sum-1": a success
// records them under `dataset`; a failure answers the case's text and
// leaves every table as it was, byte for byte.
inline void run_apply_cases(std::span<const ApplyCase> cases, const CaseApply& apply, const std::string& dataset) {
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHome home;
    home.create_counter_db();
    if (!c.setup.empty()) home.sql(c.setup);
    const std::string before = counter_dump(home);
    auto applied = apply(received_payload(c.payload), 1, "sum-1");
    if (c.error.empty()) {
      ASSERT_TRUE(applied.has_value()) << applied.error().message;
      EXPECT_EQ(sqlite_value(home, "SELECT revision || ' ' || checksum FROM vontrel_roraru_applied WHERE dataset = '" +
                                       dataset + "'"),
                "1 sum-1");
    } else {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().message, c.error);
      EXPECT_EQ(counter_dump(home), before);
    }
    for (const CounterCheck& check : c.checks) EXPECT_EQ(sqlite_value(home, check.sql), check.expected) << check.sql;
  }
}

// One element of a pending downsync reply.
inline std::string element(const std::string& dataset, const std::string& revision, const std::string& checksum,
                           const std::string& payload) {
  return R"({"dataset":")" + dataset + R"(","revision":)" + revision + R"(,"checksum":")" + checksum +
         R"(","payload":)" + payload + "}";
}

inline testing::FakeReply pending(const std::string& elements) {
  return testing::FakeReply{200, "application/json", R"({"status":"OK","datasets":[)" + elements + "]}", false};
}

inline Json ack(const std::string& dataset, std::int64_t revision, const std::string& checksum,
                const std::string& status, const std::string& message) {
  Json body = Json::object();
  body["dataset"] = dataset;
  body["revision"] = revision;
  body["checksum"] = checksum;
  body["status"] = status;
  body["message"] = message;
  return body;
}

// A paired counter with a session, ready for downsync runs.
struct DownsyncCounter : PairedCounter {
  std::shared_ptr<CenterClient> client = make_client();
  AgentConfig used = config();
  std::string token;

  DownsyncCounter() {
    auto session = roraru_open_session(*client, used);
    EXPECT_TRUE(session.has_value());
    token = session ? *session : std::string();
  }

  Result<void> run(const std::string& elements) {
    center.pending_downsync_reply(pending(elements));
    return roraru_pending_downsync(*client, used, token);
  }

  std::vector<Json> acks() const {
    std::vector<Json> bodies;
    for (const auto& call : center.bearer_calls("/vontrel_ack_downsync")) bodies.push_back(roraru_json(call.body));
    return bodies;
  }

  // The bodies the center received on its upload endpoint, in order.
  std::vector<Json> uploads() const {
    std::vector<Json> bodies;
    for (const auto& call : center.bearer_calls("/api/counter/upload")) bodies.push_back(roraru_json(call.body));
    return bodies;
  }
};

// The program in console mode against the fake center.
struct RunningAgent {
  // With a notification socket the agent runs as a service, else in console mode.
  explicit RunningAgent(const std::string& timings, const std::optional<std::string>& notify_socket = std::nullopt)
      : timings_variable(ws_timings_variable, timings), notify("NOTIFY_SOCKET", notify_socket) {
    std::vector<std::string> arguments;
    if (!notify_socket) arguments.push_back("--console");
    auto started = platform::start_process(
        {VONTREL_CENTER_AGENT, arguments, platform::Stream::null, platform::Stream::pipe, platform::Stream::pipe});
    EXPECT_TRUE(started.has_value());
    if (started) process.emplace(std::move(*started));
  }
  ~RunningAgent() {
    if (process) {
      process->kill();
      (void)process->finish({}, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    }
  }
  testing::ScopedEnvironment timings_variable;
  testing::ScopedEnvironment notify;
  std::optional<platform::ChildProcess> process;
};

}  // namespace vontrel::roraru_agent
