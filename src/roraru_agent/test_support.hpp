#pragma once
// A home folder of its own for one agent test: HOME points into a private
// temporary folder, so the agent's fixed paths (the counter database and the
// log under <home>/lumacrest/vontrel7) land there. The counter database is a
// copy of the blank template, changed by the test's SQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_roraru.hpp"
#include "localdb/sqlite.hpp"
#include "roraru_agent/agent_config.hpp"
#include "roraru_agent/center_client.hpp"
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
    std::filesystem::copy_file(VONTREL_BLANK_DATABASE, counter_db(),
                               std::filesystem::copy_options::overwrite_existing);
  }

  void sql(const std::string& statements) const {
    auto db = localdb::Connection::open(counter_db().string());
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

}  // namespace vontrel::roraru_agent
