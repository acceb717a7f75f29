#include "accounting/access/list_helpers.hpp"

#include <fmt/format.h>

#include "shared/ascii.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {

std::vector<std::string> serial_port_names(std::vector<std::string> ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const std::string& port : ports) {
    std::string_view name = shared::trim(port);
    while (name.starts_with("\\\\.\\")) name.remove_prefix(4);
    names.push_back(shared::ascii_upper(name));
  }
  return names;
}

std::vector<std::string> paths_as_text(std::vector<std::filesystem::path> paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const std::filesystem::path& path : paths) texts.push_back(shared::utf8_lossy(path.native()));
  return texts;
}

std::vector<std::string> query_pairs_text(std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<std::string> texts;
  texts.reserve(pairs.size());
  for (const auto& [name, value] : pairs) texts.push_back(fmt::format("{}={}", name, value));
  return texts;
}

std::vector<std::string> names_trim_upper(std::vector<std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(shared::ascii_upper(shared::trim(name)));
  return out;
}

std::vector<std::string> digit_codes_of_length(std::vector<std::string> codes, std::size_t length) {
  std::vector<std::string> out;
  for (const std::string& code : codes) {
    const std::string_view trimmed = shared::trim(code);
    if (trimmed.size() != length) continue;
    bool digits = true;
    for (char c : trimmed) digits = digits && c >= '0' && c <= '9';
    if (digits) out.emplace_back(trimmed);
  }
  return out;
}

AccRow insert_columns_present(AccRow row, const std::set<std::string>& columns) {
  AccRow kept;
  for (auto& [column, value] : row) {
    std::string mapped = einvoice_column_alias(columns, column);
    if (columns.contains(shared::ascii_upper(mapped))) kept.emplace_back(std::move(mapped), std::move(value));
  }
  return kept;
}

Result<std::vector<std::string>> update_assignments(AccRow row, const ColumnCache& cache, std::string_view table) {
  std::vector<std::string> assignments;
  const auto entry = cache.find(shared::ascii_upper(table));
  if (entry == cache.end()) return assignments;
  for (const auto& [column, value] : row) {
    const std::string mapped = einvoice_column_alias(entry->second.columns, column);
    if (!entry->second.columns.contains(shared::ascii_upper(mapped))) continue;
    if (!sql_identifier_ok(mapped)) return std::unexpected(sql_identifier_error(mapped));
    auto literal = ardenoacc_column_text_fit(entry->second, table, mapped, value);
    if (!literal) return std::unexpected(literal.error());
    assignments.push_back(fmt::format("{}={}", mapped, *literal));
  }
  return assignments;
}

}  // namespace vontrel::accounting
