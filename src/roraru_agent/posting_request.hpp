#pragma once
// One center posting command against the counter database: "list",
// "snapshot" (with purpose "post" it leases what it shows), "renew" and
// "apply" (writes the center's results into the rows of a "post" snapshot,
// once, then releases its leases). Each command opens its own connection
// (5-second busy time-out) and, except "list", runs in one BEGIN IMMEDIATE
// transaction that is committed only on success: a refusal leaves nothing
// of the request behind, its purge included.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

inline constexpr std::string_view counter_edition = "RETAIL";
inline constexpr std::chrono::milliseconds posting_busy_timeout{5'000};
inline constexpr std::int64_t posting_apply_window_seconds = 600;
inline constexpr std::size_t posting_change_limit = 10'000;
inline constexpr std::size_t posting_text_value_limit = 1'000;

// 64 lower-case hexadecimal digits of SHA-256 over the compact JSON text.
std::string posting_fingerprint(const Json& value);

bool posting_field_allowed(std::string_view table, std::string_view column);

// `now`: whole seconds since 1970 UTC.
Result<Json> roraru_posting_request(const std::filesystem::path& database, std::string_view edition,
                                    const std::string& request_id, const Json& command, std::int64_t now);

// The request on the counter database at its fixed path, edition "RETAIL",
// now from the clock (0 before 1970). Called on the blocking pool.
Result<Json> run_roraru_posting_blocking(std::string request_id, Json command);

}  // namespace vontrel::roraru_agent
