/*
 * Matches a requested printer name with the installed ones after bringing both into one plain
 * form. An exact match is looked for over the whole list first, and partial matches count only
 * when there is none. The result keeps the installed spelling, which is what the spooler is
 * addressed by.
 */
#include "output/printer_names.hpp"

#include <fmt/format.h>

#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {

std::string normalize_printer_name(std::string_view name) {
  std::string_view text = shared::trim(name);
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);
  // The second trim removes blanks that stood inside the brackets, as in "[ HP ]".
  return shared::ascii_lower(shared::trim(text));
}

Result<std::string> resolve_printer_name(std::string_view requested, const std::vector<std::string>& installed) {
  const std::string wanted = normalize_printer_name(requested);
  // Needed before the partial search, because an empty text is contained in every name.
  if (wanted.empty()) return std::string();
  // With "HP" and "HP LaserJet" installed, "hp" gives "HP" here, though it is also part of the
  // other name.
  for (const std::string& name : installed)
    if (normalize_printer_name(name) == wanted) return name;
  std::vector<std::string> overlapping;
  for (const std::string& name : installed) {
    const std::string normalized = normalize_printer_name(name);
    // Containment works both ways: "laserjet" finds "HP LaserJet", and so does "hp laserjet on
    // desk".
    if (normalized.find(wanted) != std::string::npos || wanted.find(normalized) != std::string::npos)
      overlapping.push_back(name);
  }
  if (overlapping.size() == 1) return overlapping.front();
  if (overlapping.empty()) return fail(fmt::format("Printer name '{}' was not found.", requested));
  return fail(fmt::format("Printer name '{}' matches multiple installed printers: {}.", requested,
                          fmt::join(overlapping, ", ")));
}

}  // namespace vontrel::output
