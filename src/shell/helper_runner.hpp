#pragma once
// Runs a short helper program whose standard output is one JSON value
// (settings of the accounting product, facts about the computer). The
// program is started directly with its own arguments, never through a
// shell; values for it travel as arguments or environment variables.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::shell {

inline constexpr std::string_view dcf_path_variable = "VONTREL_DCF_PATH";
// A helper that has not ended by then is killed: one stuck helper must not
// hold a worker of the blocking pool for ever.
inline constexpr std::chrono::seconds helper_time_limit{60};

struct HelperRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Given to the helper as VONTREL_DCF_PATH.
  std::optional<std::string> dcf_path;
  std::chrono::milliseconds time_limit = helper_time_limit;
};

// The helper's output as JSON. Errors: the system's text when it cannot be
// started; its trimmed error output when it ends with another exit code than
// 0; "The helper program did not finish within {} seconds" after the time
// limit; "Unable to read Ardeno Account settings: {}" when the output is not
// one JSON value.
Result<Json> run_helper_program(const HelperRun& run);

// The computer's own IPv4 addresses and its neighbours', without loopback,
// this-network, multicast-end and broadcast addresses, sorted as text with
// duplicates removed.
std::vector<std::string> ipv4_address_list(std::vector<std::string> addresses);

// `list_ipv4_addresses`: ipv4_address_list of what the platform knows.
Result<Json> list_ipv4_addresses();

}  // namespace vontrel::shell
