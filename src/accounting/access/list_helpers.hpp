#pragma once
// Small list operations on texts and (column, value) pairs.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

// Port names without the "\\.\" device prefix, upper-cased.
std::vector<std::string> serial_port_names(std::vector<std::string> ports);
// Each path's native text, in order, with bytes that are not UTF-8 replaced.
std::vector<std::string> paths_as_text(std::vector<std::filesystem::path> paths);
// "{name}={value}" for already encoded and sorted pairs.
std::vector<std::string> query_pairs_text(std::vector<std::pair<std::string, std::string>> pairs);
// Each name trimmed and in ASCII upper case, in order; blanks stay.
std::vector<std::string> names_trim_upper(std::vector<std::string> names);
// Trimmed codes of exactly `length` ASCII digits.
std::vector<std::string> digit_codes_of_length(std::vector<std::string> codes, std::size_t length);

// The pairs whose column (after the e-invoice alias) the table has.
AccRow insert_columns_present(AccRow row, const std::set<std::string>& columns);
// The same pairs, taken without copying their values.
std::vector<InsertColumn> insert_columns_kept(const AccRow& row, const std::set<std::string>& columns);
// "{column}={literal}" for every pair whose column the table has.
Result<std::vector<std::string>> update_assignments(AccRow row, const ColumnCache& cache, std::string_view table);

}  // namespace vontrel::accounting
