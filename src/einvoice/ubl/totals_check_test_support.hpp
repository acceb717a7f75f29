#pragma once
// The arithmetic a tax authority checks on a UBL invoice, done on the
// document as written (read back with pugixml, a parser that is not ours):
//   payable = tax inclusive + payable rounding
//   tax exclusive = line extension - allowance total + charge total
//   tax inclusive = tax exclusive + tax total
//   line extension = the sum of the lines' line extension amounts
//   the document's allowances and charges = the allowance and charge totals
//   the tax total = the sum of the lines' tax
//   one tax subtotal per tax category of the lines, each the sum of its
//   lines less its share of the document's allowance (or plus its share of
//   the charge), and the subtotals' taxable amounts and tax adding up to tax
//   exclusive and the tax total (a document without lines has no subtotal)
//   the shares: taken by the subtotals above 0 in proportion to their
//   taxable amounts (within a cent each for the leftover cents), turning no
//   subtotal's sign; only what they cannot hold lands elsewhere
//   a line's taxable amount = its line extension, its subtotal's tax = its tax
//   a line's line extension = quantity x price - its allowances + its
//   charges, within 0.01 + |quantity| x 0.005 (prices keep two decimals),
//   on the lines the caller names
//   an exempt ("E") or not-applicable ("06") category at the rate 0.00.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace vontrel::einvoice::testing {

// The order the document's subtotals must come in: the single-bill document
// follows the lines, the consolidated one the category codes' bytes.
enum class SubtotalOrder { first_appearance, category_code };

// The lines, by their cbc:ID, whose line extension must come from their
// quantity and price; every line when none are named.
using PricedLines = std::optional<std::set<std::string>>;

// What a checked document carries, written back as text for a table of
// cases to compare.
struct WrittenTotals {
  std::string totals;     // "lines 100.00 allowance 10.60 ... payable 95.40"
  std::string subtotals;  // "01 6.00: 89.40 6.00 | 06 0.00: 9.40 0.00"
  // One text a line: "-2.00 x 10.00 - -2.00 = -18.00 tax -1.08"; the
  // allowance part only when the line has one.
  std::vector<std::string> lines;
};

namespace totals_check_detail {

// Cents of an amount written with an optional "-", digits, "." and exactly
// two digits; none for any other text.
inline std::optional<std::int64_t> written_cents(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.size() < 4 || text[text.size() - 3] != '.') return std::nullopt;
  std::int64_t cents = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == text.size() - 3) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    cents = cents * 10 + (text[i] - '0');
  }
  return negative ? -cents : cents;
}

// A quantity: an optional "-", digits, and "." with digits after it or
// nothing.
inline std::optional<double> written_quantity(const std::string& text) {
  const std::size_t digits = !text.empty() && text.front() == '-' ? 1 : 0;
  const std::size_t point = text.find('.');
  const std::size_t whole_end = point == std::string::npos ? text.size() : point;
  if (whole_end == digits || (point != std::string::npos && point + 1 == text.size())) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (i != point && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  return std::strtod(text.c_str(), nullptr);
}

inline std::string cents_text(std::int64_t cents) {
  std::int64_t magnitude = cents < 0 ? -cents : cents;
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

// Collects every fault of one document instead of stopping at the first.
class Faults {
 public:
  void add(std::string text) { texts_.push_back(std::move(text)); }
  void expect_equal(std::string_view what, std::int64_t written, std::int64_t expected) {
    if (written != expected) add(fmt::format("{} {} != {}", what, cents_text(written), cents_text(expected)));
  }
  // An optional amount counts as 0 when absent; a present one must be an amount.
  std::int64_t amount(const pugi::xml_node& parent, const char* tag, bool required = true) {
    pugi::xml_node element = parent.child(tag);
    if (!element) {
      if (required) add(fmt::format("no {} in {}", tag, parent.name()));
      return 0;
    }
    auto cents = written_cents(element.text().get());
    if (!cents) {
      add(fmt::format("{} is not an amount: \"{}\"", tag, element.text().get()));
      return 0;
    }
    return *cents;
  }
  bool empty() const { return texts_.empty(); }
  std::string joined() const { return fmt::format("{}", fmt::join(texts_, "\n")); }

 private:
  std::vector<std::string> texts_;
};

struct CategorySums {
  std::string code;
  std::string percent;  // empty when the document's subtotals carry none
  std::int64_t taxable = 0;
  std::int64_t tax = 0;
  std::string text() const {
    return fmt::format("{}{}{}: {} {}", code, percent.empty() ? "" : " ", percent, cents_text(taxable),
                       cents_text(tax));
  }
};

// A subtotal's rate stands in its category (single-bill document) or
// beside it (consolidated document).
inline pugi::xml_node percent_of(const pugi::xml_node& subtotal) {
  pugi::xml_node inside = subtotal.child("cac:TaxCategory").child("cbc:Percent");
  return inside ? inside : subtotal.child("cbc:Percent");
}

}  // namespace totals_check_detail

inline ::testing::AssertionResult totals_add_up(const std::string& document, SubtotalOrder order,
                                                const PricedLines& priced = std::nullopt,
                                                WrittenTotals* written = nullptr) {
  using namespace totals_check_detail;
  pugi::xml_document xml;
  pugi::xml_parse_result parsed = xml.load_buffer(document.data(), document.size());
  if (!parsed) return ::testing::AssertionFailure() << "not XML: " << parsed.description();
  pugi::xml_node root = xml.child("Invoice");
  if (!root) return ::testing::AssertionFailure() << "no Invoice element";
  Faults faults;

  pugi::xml_node totals = root.child("cac:LegalMonetaryTotal");
  const std::int64_t line_extension = faults.amount(totals, "cbc:LineExtensionAmount");
  const std::int64_t tax_exclusive = faults.amount(totals, "cbc:TaxExclusiveAmount");
  const std::int64_t tax_inclusive = faults.amount(totals, "cbc:TaxInclusiveAmount");
  const std::int64_t allowance_total = faults.amount(totals, "cbc:AllowanceTotalAmount", false);
  const std::int64_t charge_total = faults.amount(totals, "cbc:ChargeTotalAmount", false);
  const std::int64_t rounding = faults.amount(totals, "cbc:PayableRoundingAmount", false);
  const std::int64_t payable = faults.amount(totals, "cbc:PayableAmount");
  pugi::xml_node tax_total = root.child("cac:TaxTotal");
  const std::int64_t tax = faults.amount(tax_total, "cbc:TaxAmount");

  std::int64_t allowances = 0;
  std::int64_t charges = 0;
  for (pugi::xml_node allowance : root.children("cac:AllowanceCharge")) {
    std::string indicator = allowance.child("cbc:ChargeIndicator").text().get();
    if (indicator != "true" && indicator != "false") faults.add("ChargeIndicator \"" + indicator + "\"");
    (indicator == "true" ? charges : allowances) += faults.amount(allowance, "cbc:Amount");
  }

  faults.expect_equal("PayableAmount vs TaxInclusiveAmount + PayableRoundingAmount:", payable,
                      tax_inclusive + rounding);
  faults.expect_equal("TaxExclusiveAmount vs LineExtensionAmount - AllowanceTotalAmount + ChargeTotalAmount:",
                      tax_exclusive, line_extension - allowance_total + charge_total);
  faults.expect_equal("TaxInclusiveAmount vs TaxExclusiveAmount + TaxAmount:", tax_inclusive, tax_exclusive + tax);
  faults.expect_equal("AllowanceTotalAmount vs the document's allowances:", allowance_total, allowances);
  faults.expect_equal("ChargeTotalAmount vs the document's charges:", charge_total, charges);

  std::vector<CategorySums> subtotals;
  bool subtotals_carry_percent = false;
  for (pugi::xml_node subtotal : tax_total.children("cac:TaxSubtotal")) {
    CategorySums sums{subtotal.child("cac:TaxCategory").child_value("cbc:ID"), percent_of(subtotal).text().get(),
                      faults.amount(subtotal, "cbc:TaxableAmount"), faults.amount(subtotal, "cbc:TaxAmount")};
    subtotals_carry_percent = subtotals_carry_percent || !sums.percent.empty();
    if ((sums.code == "E" || sums.code == "06") && !sums.percent.empty() && sums.percent != "0.00")
      faults.add("subtotal " + sums.code + " at " + sums.percent);
    subtotals.push_back(std::move(sums));
  }

  std::int64_t lines_extension = 0;
  std::int64_t lines_tax = 0;
  std::vector<std::string> written_lines;
  std::vector<CategorySums> from_lines;
  for (pugi::xml_node line : root.children("cac:InvoiceLine")) {
    const std::string id = line.child_value("cbc:ID");
    const std::int64_t extension = faults.amount(line, "cbc:LineExtensionAmount");
    lines_extension += extension;
    pugi::xml_node line_tax = line.child("cac:TaxTotal");
    pugi::xml_node subtotal = line_tax.child("cac:TaxSubtotal");
    const std::int64_t taxable = faults.amount(subtotal, "cbc:TaxableAmount");
    const std::int64_t tax_amount = faults.amount(subtotal, "cbc:TaxAmount");
    faults.expect_equal("line " + id + " TaxableAmount vs LineExtensionAmount:", taxable, extension);
    faults.expect_equal("line " + id + " subtotal TaxAmount vs TaxAmount:", tax_amount,
                        faults.amount(line_tax, "cbc:TaxAmount"));
    lines_tax += faults.amount(line_tax, "cbc:TaxAmount");
    const std::string quantity_text = line.child_value("cbc:InvoicedQuantity");
    const std::int64_t price = faults.amount(line.child("cac:Price"), "cbc:PriceAmount");
    std::int64_t allowances_and_charges = 0;
    for (pugi::xml_node allowance : line.children("cac:AllowanceCharge")) {
      const std::int64_t amount = faults.amount(allowance, "cbc:Amount");
      allowances_and_charges += std::string_view(allowance.child_value("cbc:ChargeIndicator")) == "true" ? -amount
                                                                                                         : amount;
    }
    written_lines.push_back(
        fmt::format("{} x {}{} = {} tax {}", quantity_text, cents_text(price),
                    line.child("cac:AllowanceCharge") ? " - " + cents_text(allowances_and_charges) : std::string(),
                    cents_text(extension), cents_text(tax_amount)));
    if (!priced || priced->contains(id)) {
      const std::optional<double> quantity = written_quantity(quantity_text);
      if (!quantity) faults.add("line " + id + " quantity \"" + quantity_text + "\"");
      const double q = quantity.value_or(0);
      const double expected = q * static_cast<double>(price) - static_cast<double>(allowances_and_charges);
      const double tolerance = 1 + std::fabs(q) * 0.5 + 1e-6;  // in cents
      if (std::fabs(expected - static_cast<double>(extension)) > tolerance)
        faults.add(fmt::format("line {} LineExtensionAmount {} vs {} x {} - {}", id, cents_text(extension),
                               quantity_text, cents_text(price), cents_text(allowances_and_charges)));
    }
    const std::string code = subtotal.child("cac:TaxCategory").child_value("cbc:ID");
    const std::string percent = percent_of(subtotal).text().get();
    if ((code == "E" || code == "06") && percent != "0.00") faults.add("line " + id + " " + code + " at " + percent);
    const std::string key_percent = subtotals_carry_percent ? percent : "";
    auto same = [&](const CategorySums& sums) { return sums.code == code && sums.percent == key_percent; };
    auto found = std::find_if(from_lines.begin(), from_lines.end(), same);
    if (found == from_lines.end()) found = from_lines.insert(from_lines.end(), CategorySums{code, key_percent});
    found->taxable += taxable;
    found->tax += tax_amount;
  }
  faults.expect_equal("LineExtensionAmount vs the sum of the lines:", line_extension, lines_extension);
  faults.expect_equal("TaxAmount vs the sum of the lines' tax:", tax, lines_tax);

  if (order == SubtotalOrder::category_code)
    std::stable_sort(from_lines.begin(), from_lines.end(),
                     [](const CategorySums& a, const CategorySums& b) { return a.code < b.code; });
  if (!from_lines.empty()) {
    std::int64_t taxable_sum = 0;
    std::int64_t tax_sum = 0;
    for (const CategorySums& sums : subtotals) {
      taxable_sum += sums.taxable;
      tax_sum += sums.tax;
    }
    faults.expect_equal("the subtotals' TaxableAmount vs TaxExclusiveAmount:", taxable_sum, tax_exclusive);
    faults.expect_equal("the subtotals' TaxAmount vs TaxAmount:", tax_sum, tax);
  }
  // The subtotals hold what their lines hold, the taxable amounts less
  // their shares of the document's allowance.
  auto texts = [](const std::vector<CategorySums>& list, bool with_taxable) {
    std::vector<std::string> out;
    for (const CategorySums& sums : list) {
      CategorySums shown = sums;
      if (!with_taxable) shown.taxable = 0;
      out.push_back(shown.text());
    }
    return fmt::format("{}", fmt::join(out, " | "));
  };
  const std::string written_subtotals = texts(subtotals, true);
  if (texts(subtotals, false) != texts(from_lines, false)) {
    faults.add("subtotals " + written_subtotals + " vs from the lines " + texts(from_lines, true));
  } else {
    const std::int64_t allowance = allowance_total - charge_total;
    std::int64_t sharing_base = 0;
    for (const CategorySums& sums : from_lines) sharing_base += std::max<std::int64_t>(sums.taxable, 0);
    const bool shared_by_positives = sharing_base > 0 && allowance <= sharing_base;
    const auto count = static_cast<std::int64_t>(from_lines.size());
    for (std::size_t i = 0; i < subtotals.size(); ++i) {
      const std::int64_t lines = from_lines[i].taxable;
      const std::int64_t kept = subtotals[i].taxable;
      const std::string what = "subtotal " + subtotals[i].text() + " from its lines " + cents_text(lines);
      if ((lines > 0 && kept < 0) || (lines < 0 && kept > 0)) faults.add(what + ": the allowance turns its sign");
      if (!shared_by_positives) continue;
      const std::int64_t proportional = lines > 0 ? allowance * lines / sharing_base : 0;
      if (std::abs(lines - kept - proportional) > count)
        faults.add(fmt::format("{}: a share of {} where {} of {} is due", what, cents_text(lines - kept),
                               cents_text(proportional), cents_text(allowance)));
    }
  }

  if (written) {
    written->totals = fmt::format(
        "lines {} allowance {} charge {} exclusive {} tax {} inclusive {} rounding {} payable {}",
        cents_text(line_extension), cents_text(allowance_total), cents_text(charge_total), cents_text(tax_exclusive),
        cents_text(tax), cents_text(tax_inclusive), cents_text(rounding), cents_text(payable));
    written->subtotals = written_subtotals;
    written->lines = written_lines;
  }
  if (!faults.empty()) return ::testing::AssertionFailure() << faults.joined();
  return ::testing::AssertionSuccess();
}

}  // namespace vontrel::einvoice::testing
