#pragma once
// The agent's configuration: read from the settings rows of the counter
// database before every connection attempt, never cached.
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "roraru_agent/counter_db.hpp"
#include "shared/error.hpp"

namespace vontrel::roraru_agent {

struct AgentConfig {
  std::string roraru_url;  // no trailing "/"
  std::string product_id;
  std::string counter_id;
  std::string company_name;
  std::string pairing_key;  // a credential: never logged or put in an error text

  bool operator==(const AgentConfig&) const = default;
};

// The settings of one read: codes trimmed and ASCII-lower-cased, values
// trimmed with one enclosing pair of square brackets removed. Of two rows
// with the same key the later one wins.
using SettingsMap = std::unordered_map<std::string, std::string>;

// The value of the first key whose value is not empty; "" when none has one.
std::string first_setting(const SettingsMap& settings, std::initializer_list<std::string_view> keys);

// The maker's center server, used unless an own center is configured: a
// setting of the build.
std::string_view built_in_center_url();

// A configuration; none when the agent is not configured (no counter
// database, database mode not 6, or a required text empty), which is not
// worth a message; or the error text of a failed read.
Result<std::optional<AgentConfig>> load_agent_config(std::chrono::milliseconds busy_timeout = counter_db_busy_timeout);

}  // namespace vontrel::roraru_agent
