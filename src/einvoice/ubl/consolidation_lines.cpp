/*
 * Merges bills with consecutive document numbers into ranges and gives one line per tax rate in
 * each range. Detail rows are first summed by dockey and rate. Each bill, in document number
 * order, then takes its sums, has them brought up to its own total, and is folded into the last
 * range or opens a new one.
 */
#include "einvoice/ubl/consolidation_lines.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "einvoice/ubl/ubl_text.hpp"
#include "records/row_ordering.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::einvoice {
namespace {

using shared::json_number_field;
using shared::json_text_field;

// Line sums within this of the bill's total are left as they are.
constexpr double reconcile_tolerance = 0.0000001;

// A successor is padded to at most this many digits; a longer run of
// leading zeros starts a new run instead.
constexpr std::size_t successor_width_limit = 65535;

// Ordered by the key's bytes (std::string compares as unsigned bytes).
using RateTable = std::map<std::string, ConsolidationLine>;

struct ConsolidationRange {
  std::string first_docno;
  std::string last_docno;
  RateTable lines_by_rate;
};

// The rate is stored only when the key is new, so later calls with that key just return the
// existing entry to add to.
ConsolidationLine& entry_for(RateTable& table, const std::string& key, double rate) {
  auto [it, inserted] = table.try_emplace(key);
  if (inserted) it->second.taxrate = rate;
  return it->second;
}

// Makes a bill's amounts add up to its total; tax amounts stay untouched. With a single rate of
// 100.00 and a residue of 0.05, that line becomes 100.05. With two or more rates the 0.05 goes to
// the "0" line, created if absent. An empty table gets a "0" line even for a zero residue, so a
// bill without details still yields a line.
void reconcile(RateTable& table, double residue) {
  if (table.empty()) {
    entry_for(table, "0", 0).amount += residue;
  } else if (std::fabs(residue) <= reconcile_tolerance) {
    return;
  } else if (table.size() == 1) {
    table.begin()->second.amount += residue;
  } else {
    entry_for(table, "0", 0).amount += residue;
  }
}

}  // namespace

DocNoSplit doc_no_numeric_suffix(std::string_view docno) {
  // ASCII digits never occur inside a multi-byte UTF-8 character, so a
  // backward byte scan stops at the same place as a character scan.
  std::size_t end = docno.size();
  while (end > 0 && docno[end - 1] >= '0' && docno[end - 1] <= '9') --end;
  DocNoSplit split;
  split.prefix = docno.substr(0, end);
  std::string_view run = docno.substr(end);
  split.digit_count = run.size();
  if (run.empty()) return split;
  std::uint64_t value = 0;
  auto [ptr, error] = std::from_chars(run.data(), run.data() + run.size(), value);
  // "INV007" gives prefix "INV", digit_count 3 and number 7. A run too large for 64 bits fails to
  // parse and number is not assigned, though digit_count still holds its length.
  if (error == std::errc{} && ptr == run.data() + run.size()) split.number = value;
  return split;
}

std::optional<std::string> doc_no_successor(std::string_view docno) {
  DocNoSplit split = doc_no_numeric_suffix(docno);
  // Adding one to the largest 64-bit value would wrap to zero, so that number has no successor.
  if (!split.number || *split.number == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  if (split.digit_count > successor_width_limit) return std::nullopt;
  // The old digit count is a minimum width: "INV009" gives "INV010", and "INV999" grows to
  // "INV1000".
  return fmt::format("{}{:0{}}", split.prefix, *split.number + 1, split.digit_count);
}

std::string rate_key(double rate) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed);
  if (error != std::errc{}) return "0";
  return std::string(buffer, end);
}

std::vector<ConsolidationLine> consolidation_lines_build(std::span<const Json> bills, std::span<const Json> details) {
  std::unordered_map<std::string, RateTable> tables;
  for (const Json& row : details) {
    if (is_excluded_item_code(json_text_field(row, "itemcode"))) continue;
    double rate = json_number_field(row, "taxrate");
    RateTable& table = tables[json_text_field(row, "dockey")];
    ConsolidationLine& entry = entry_for(table, rate_key(rate), rate);
    entry.amount += json_number_field(row, "amount");
    entry.taxamt += json_number_field(row, "taxamt");
  }

  std::vector<const Json*> ordered;
  ordered.reserve(bills.size());
  for (const Json& bill : bills) ordered.push_back(&bill);
  // Ranges are found by comparing each bill with the one before it, so the sort must come before
  // the loop below.
  records::sort_rows_by_docno(ordered);

  std::vector<ConsolidationRange> ranges;
  for (const Json* bill : ordered) {
    std::string docno = json_text_field(*bill, "docno");
    RateTable table;
    if (auto it = tables.find(json_text_field(*bill, "dockey")); it != tables.end()) {
      // The sums are taken out of the map, so a second bill with the same dockey finds none and
      // the details are not counted twice.
      table = std::move(it->second);
      tables.erase(it);
    }
    // With docamt 100.05, usc_rounding 0.05 and lines summing to 100.00, nothing is left to
    // reconcile.
    double residue = json_number_field(*bill, "docamt") - json_number_field(*bill, "usc_rounding");
    double line_sum = 0;
    for (const auto& [key, entry] : table) line_sum += entry.amount;
    reconcile(table, residue - line_sum);

    bool continues = false;
    if (!ranges.empty()) {
      std::optional<std::string> successor = doc_no_successor(ranges.back().last_docno);
      // The match is on exact text, prefix and zero padding included. After "INV009", "INV010"
      // continues the range, while "INV012" or a repeated "INV009" starts a new one.
      continues = successor && *successor == docno;
    }
    if (!continues) ranges.push_back({docno, docno, {}});
    ConsolidationRange& range = ranges.back();
    range.last_docno = std::move(docno);
    for (const auto& [key, entry] : table) {
      ConsolidationLine& merged = entry_for(range.lines_by_rate, key, entry.taxrate);
      merged.amount += entry.amount;
      merged.taxamt += entry.taxamt;
    }
  }

  std::vector<ConsolidationLine> lines;
  for (const ConsolidationRange& range : ranges) {
    std::string description = range.first_docno == range.last_docno
                                  ? fmt::format("Consolidate Doc No : {}", range.first_docno)
                                  : fmt::format("Consolidate Doc No : {} ~ {}", range.first_docno, range.last_docno);
    // Rates come out in the byte order of their keys, not by value, so "10" precedes "6".
    for (const auto& [key, entry] : range.lines_by_rate) {
      lines.push_back({description, entry.amount, entry.taxamt, entry.taxrate});
    }
  }
  return lines;
}

}  // namespace vontrel::einvoice
