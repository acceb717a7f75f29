/*
 * Reshapes lists of texts and of column and value pairs for the accounting code, returning new
 * lists in the order of the input. The text functions are independent of each other and keep no
 * state. The two insert functions share insert_column_name(), which maps a column to its alias and
 * drops it when the table lacks it; update_assignments() applies the same rule itself, then checks
 * the name and renders the value as SQL text.
 */
#include "accounting/access/list_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "shared/ascii.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {

std::vector<std::string> serial_port_names(std::vector<std::string> ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const std::string& port : ports) {
    // Trimmed first, so that the prefix is found behind leading spaces; a repeated prefix is
    // removed as well. " \\.\com3 " becomes "COM3".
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
    // The length is counted after trimming, in bytes, so " 0123 " passes for a length of 4. A code
    // that does not fit is left out without an error, and the result may be shorter than the
    // input.
    if (trimmed.size() != length) continue;
    bool digits = true;
    for (char c : trimmed) digits = digits && c >= '0' && c <= '9';
    if (digits) out.emplace_back(trimmed);
  }
  return out;
}

namespace {

// The name the column is written under when the table has it.
std::optional<std::string> insert_column_name(const std::set<std::string>& columns, std::string_view column) {
  std::string mapped = einvoice_column_alias(columns, column);
  // The rows name their columns in upper case already: only another name
  // costs a folded copy.
  const bool folded = std::ranges::none_of(mapped, [](char c) { return c >= 'a' && c <= 'z'; });
  // The set is searched in upper case, but the name is returned in the spelling the alias step
  // gave it.
  if (!(folded ? columns.contains(mapped) : columns.contains(shared::ascii_upper(mapped)))) return std::nullopt;
  return mapped;
}

}  // namespace

// Takes the row by value so that the values of the kept pairs can be moved out of it.
AccRow insert_columns_present(AccRow row, const std::set<std::string>& columns) {
  AccRow kept;
  for (auto& [column, value] : row) {
    if (auto name = insert_column_name(columns, column)) kept.emplace_back(std::move(*name), std::move(value));
  }
  return kept;
}

// The entries are built from the addresses of the row's values, so the row must outlive the result
// and stay unchanged while it is used.
std::vector<InsertColumn> insert_columns_kept(const AccRow& row, const std::set<std::string>& columns) {
  std::vector<InsertColumn> kept;
  kept.reserve(row.size());
  for (const auto& [column, value] : row) {
    if (auto name = insert_column_name(columns, column)) kept.push_back({std::move(*name), &value});
  }
  return kept;
}

Result<std::vector<std::string>> update_assignments(AccRow row, const ColumnCache& cache, std::string_view table) {
  std::vector<std::string> assignments;
  const auto entry = cache.find(shared::ascii_upper(table));
  // A table the cache does not know gives an empty list and no error, the same answer as a row
  // with no matching column.
  if (entry == cache.end()) return assignments;
  for (const auto& [column, value] : row) {
    const std::string mapped = einvoice_column_alias(entry->second.columns, column);
    if (!entry->second.columns.contains(shared::ascii_upper(mapped))) continue;
    // The name goes into the statement as plain text, so it is checked before use. Columns the
    // table lacks were skipped above and cannot cause this error; the first failure here or in the
    // literal discards the whole list.
    if (!sql_identifier_ok(mapped)) return std::unexpected(sql_identifier_error(mapped));
    auto literal = ardenoacc_column_text_fit(entry->second, table, mapped, value);
    if (!literal) return std::unexpected(literal.error());
    assignments.push_back(fmt::format("{}={}", mapped, *literal));
  }
  return assignments;
}

}  // namespace vontrel::accounting
