#pragma once
// Which spooler destination a requested printer name means.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::output {

// Trimmed, outer "[" and "]" removed (all of them), trimmed again, ASCII
// lower case: "  [HP LaserJet] " is "hp laserjet".
std::string normalize_printer_name(std::string_view name);

// A requested name against the installed ones: the first whose normalized
// name is equal, else the one whose normalized name contains the request's
// or is contained in it. Answers the installed spelling; an empty text when
// the request normalizes to nothing (the default printer). Unknown and
// ambiguous names fail with the texts the user reads.
Result<std::string> resolve_printer_name(std::string_view requested, const std::vector<std::string>& installed);

}  // namespace vontrel::output
