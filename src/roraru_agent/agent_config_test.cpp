/*
 * Pins what load_agent_config makes of the settings in a counter database: the configuration it
 * returns, the states it reports as not configured and the reads it reports as failed. The result
 * has two layers, an error outside and an optional inside, and the tests check them apart, because
 * a till that is not set up is no failure. Each table case builds its own AgentHome, configures
 * it, alters the settings by SQL and then loads. The last test lets a second process hold the
 * database to show how the busy timeout ends a read.
 */
#include "roraru_agent/agent_config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/process.hpp"
#include "roraru_agent/test_support.hpp"

namespace vontrel::roraru_agent {
namespace {

using namespace std::chrono_literals;

// One change to the settings and the configuration it must lead to. With an empty product_id the
// other expected texts are not compared at all.
struct ConfigCase {
  const char* name;
  std::string sql;  // run on a configured template copy
  // Expected texts; empty product means "not configured".
  std::string product_id, counter_id, company_name, pairing_key, roraru_url;
};

// Written without a trailing slash because addresses are compared as whole texts, and the case
// with three slashes must end up equal to this one.
constexpr const char* own_url = "https://center.shop.test:4268";

// The table shows the reading rules side by side. The value ' [  P 9  ] ' gives "P 9", so blanks
// go outside and inside the bracket pair, while '[[C3]]' gives "[C3]" because one pair goes. A
// value of '[]' counts as empty and so triggers the same fallback as ''. The database mode is
// compared as text after that cleaning: ' [6] ' passes, but '06' and '6.0' do not.
TEST(AgentConfig, SettingsOfATemplateDatabase) {
  // Asked for instead of spelled out, so the cases that fall back to the built-in center follow
  // its address when it changes.
  const std::string built_in(built_in_center_url());
  const ConfigCase cases[] = {
      {"template keys as configured", "", "PRD-7", "C1", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"codes in any case with blanks",
       "UPDATE setting_preference SET CODE = '  G_PRODUCTID ' WHERE CODE = 'g_productId';"
       "UPDATE setting_preference SET VALUE = ' [  P 9  ] ' WHERE CODE = '  G_PRODUCTID '",
       "P 9", "C1", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"a bracket at one end stays", "UPDATE setting_preference SET VALUE = '[C2' WHERE CODE = 'g_counterId'", "PRD-7",
       "[C2", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"two pairs lose the outer one", "UPDATE setting_preference SET VALUE = '[[C3]]' WHERE CODE = 'g_counterId'",
       "PRD-7", "[C3]", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"[] counter falls back to the register number",
       "UPDATE setting_preference SET VALUE = '[]' WHERE CODE = 'g_counterId';"
       "UPDATE setting_preference SET VALUE = ' [REG-42] ' WHERE CODE = 'g_registerNo'",
       "PRD-7", "REG-42", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"empty counter and register: not configured",
       "UPDATE setting_preference SET VALUE = '' WHERE CODE IN ('g_counterId', 'g_registerNo')", "", "", "", "", ""},
      {"database mode [6]", "UPDATE setting_preference SET VALUE = ' [6] ' WHERE CODE = 'g_ardenoaccDatabaseIn'",
       "PRD-7", "C1", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"database mode 06: not configured",
       "UPDATE setting_preference SET VALUE = '06' WHERE CODE = 'g_ardenoaccDatabaseIn'", "", "", "", "", ""},
      {"database mode 6.0: not configured",
       "UPDATE setting_preference SET VALUE = '6.0' WHERE CODE = 'g_ardenoaccDatabaseIn'", "", "", "", "", ""},
      {"trailing slashes of the own center go",
       "UPDATE setting_preference SET VALUE = 'https://center.shop.test:4268///' WHERE CODE = 'g_vontrelRoraruApiUrl'",
       "PRD-7", "C1", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"own center off uses the built-in center",
       "UPDATE setting_preference SET VALUE = '0' WHERE CODE = 'g_vontrelOwnRoraru'", "PRD-7", "C1",
       "KEDAI RUNCIT AMAN", "key-1", built_in},
      {"own center on without an address uses the built-in center",
       "UPDATE setting_preference SET VALUE = '' WHERE CODE = 'g_vontrelRoraruApiUrl'", "PRD-7", "C1",
       "KEDAI RUNCIT AMAN", "key-1", built_in},
      {"own center switch [1]", "UPDATE setting_preference SET VALUE = '[1]' WHERE CODE = 'g_vontrelOwnRoraru'",
       "PRD-7", "C1", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"no pairing key: not configured",
       "UPDATE setting_preference SET VALUE = '[]' WHERE CODE = 'g_vontrelRoraruPairingKey'", "", "", "", "", ""},
      {"the other spellings stand in when the template keys are empty",
       "UPDATE setting_preference SET VALUE = '' WHERE CODE IN ('g_vontrelRoraruPairingKey', 'g_vontrelOwnRoraru',"
       " 'g_vontrelRoraruApiUrl', 'g_productId', 'g_companyName');"
       "INSERT INTO setting_preference (CODE, VALUE) VALUES ('g_vontrelCenterPairingKey', 'key-2'),"
       " ('g_vontrelOwnCenter', '1'), ('g_vontrelCenterApiUrl', 'https://other.test/'), ('productId', 'P-ALT'),"
       " ('g_name', 'ALT NAME')",
       "P-ALT", "C1", "ALT NAME", "key-2", "https://other.test"},
      {"the template spellings come first",
       "INSERT INTO setting_preference (CODE, VALUE) VALUES ('g_vontrelCenterPairingKey', 'key-2'),"
       " ('g_vontrelOwnCenter', '0'), ('g_vontrelCenterApiUrl', 'https://other.test')",
       "PRD-7", "C1", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"of two codes differing in case the later row wins, even empty",
       "INSERT INTO setting_preference (CODE, VALUE) VALUES ('G_COUNTERID', ''), ('g_registerno', 'REG-9')", "PRD-7",
       "REG-9", "KEDAI RUNCIT AMAN", "key-1", own_url},
      {"a NULL value reads as empty", "UPDATE setting_preference SET VALUE = NULL WHERE CODE = 'g_companyName'", "", "",
       "", "", ""},
  };
  // A new home for each case keeps one case's UPDATE or INSERT from reaching the next.
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHome home;
    home.configure(own_url, "key-1");
    // The change must follow configure, since it edits rows that configure has put in place; the
    // first case has none and tests those rows as they are.
    if (!c.sql.empty()) home.sql(c.sql);
    auto config = load_agent_config();
    // Must hold for the not configured cases too: missing settings are a successful read with
    // nothing in it.
    ASSERT_TRUE(config.has_value()) << config.error().message;
    if (c.product_id.empty()) {
      EXPECT_FALSE(config->has_value());
      continue;
    }
    ASSERT_TRUE(config->has_value());
    // The first star opens the result, the second the optional. The address is the first field
    // here although ConfigCase lists it last, so keep the order in mind when adding a field.
    EXPECT_EQ(**config, (AgentConfig{c.roraru_url, c.product_id, c.counter_id, c.company_name, c.pairing_key}));
  }
}

// Separates broken data from missing data. A NULL VALUE reads as empty in the table above, but a
// NULL CODE or a blob in VALUE must fail the load, even if the damaged row is not one the agent
// needs.
TEST(AgentConfig, FailedReads) {
  struct Case {
    const char* name;
    std::string sql;
    // Just the start is fixed, which tells the step that failed; the words after it are left open.
    std::string error_start;
  };
  const Case cases[] = {
      {"a NULL CODE fails the whole read", "INSERT INTO setting_preference (CODE, VALUE) VALUES (NULL, 'x')",
       "settings row: "},
      {"a VALUE that is not text", "UPDATE setting_preference SET VALUE = x'00ff' WHERE CODE = 'g_productId'",
       "settings row: "},
      {"no settings table", "DROP TABLE setting_preference", "read settings: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHome home;
    home.configure(own_url, "key-1");
    home.sql(c.sql);
    auto config = load_agent_config();
    ASSERT_FALSE(config.has_value());
    EXPECT_TRUE(config.error().message.starts_with(c.error_start)) << config.error().message;
  }
}

// Nothing calls configure here, so the database file does not exist at the first load.
TEST(AgentConfig, AMissingDatabaseIsNotConfiguredAndNeverCreated) {
  AgentHome home;
  auto config = load_agent_config();
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_FALSE(config->has_value());
  // SQLite creates a missing file when it is opened with the create flag, so an empty database
  // left behind would show that the load used it.
  EXPECT_FALSE(std::filesystem::exists(home.counter_db()));
  // A folder in its place exists but cannot be opened as a database.
  std::filesystem::create_directories(home.counter_db());
  // Now the path exists, so the load may no longer answer "not configured" and has to report the
  // failed open with the path in its message.
  config = load_agent_config();
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().message.starts_with("open " + home.counter_db().string() + ": "))
      << config.error().message;
}

// The order matters: take the lock, load while it is held, release it, join the thread and only
// then assert.
TEST(AgentConfig, ALockedDatabaseFailsAfterTheBusyTimeout) {
  AgentHome home;
  home.configure(own_url, "key-1");
  // The sqlite3 shell takes an exclusive lock, says so through a marker
  // file and keeps the lock until the test lets it go.
  const auto marker = home.database_folder() / "locked";
  const auto release = home.database_folder() / "release";
  auto shell = platform::start_process({"/usr/bin/sqlite3", {home.counter_db().string()}, platform::Stream::pipe});
  ASSERT_TRUE(shell.has_value()) << shell.error().message;
  // Feeding the shell and waiting for its exit needs a thread of its own, because the shell ends
  // only after the release file appears and this thread writes that file later. The deadline of
  // 180 seconds bounds the wait if it never does.
  std::thread holder([&] {
    (void)shell->finish("BEGIN EXCLUSIVE;\n.system touch " + marker.string() + "\n.system while [ ! -e " +
                            release.string() + " ]; do sleep 0.05; done\nCOMMIT;\n",
                        std::chrono::steady_clock::now() + 180s);
  });
  // Loading before the lock is held would succeed and prove nothing. The outcome is kept instead
  // of asserted, as the holder thread is still running.
  const bool locked = testing::FakeRoraru::wait_until([&] { return std::filesystem::exists(marker); }, 60s);
  const auto started = std::chrono::steady_clock::now();
  auto config = load_agent_config(300ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  // Release and join come before every assertion that can leave the test, since destroying a
  // thread that is still joinable ends the process.
  testing::write_text(release, "");
  holder.join();
  ASSERT_TRUE(locked) << "the shell never took the lock";
  ASSERT_FALSE(config.has_value());
  // The lock shows up when the settings are read, not when the database is opened, hence the "read
  // settings" prefix.
  EXPECT_EQ(config.error().message, "read settings: database is locked");
  EXPECT_GE(waited, 300ms);  // it waited for the writer before giving up
  // Once the writer is done the read succeeds again.
  config = load_agent_config(300ms);
  ASSERT_TRUE(config.has_value()) << config.error().message;
  // The same home and the same timeout now give a full configuration, so the lock alone caused the
  // failure.
  EXPECT_TRUE(config->has_value());
}

}  // namespace
}  // namespace vontrel::roraru_agent
