#pragma once
// The invoice lines of a consolidated document: the bills in document-number
// order, cut into runs of consecutive numbers, one line per run and tax
// rate, each bill's lines first brought to agree with its total less its
// cash rounding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json.hpp"

namespace vontrel::einvoice {

struct ConsolidationLine {
  std::string description;
  double amount = 0;
  double taxamt = 0;
  double taxrate = 0;
};

// The trailing ASCII digits of a document number: INV-0099 is prefix
// "INV-", number 99, 4 digits. No number when there are no trailing digits
// or their value does not fit 64 bits.
struct DocNoSplit {
  std::optional<std::uint64_t> number;
  std::string_view prefix;
  std::size_t digit_count = 0;
};
DocNoSplit doc_no_numeric_suffix(std::string_view docno);

// The document number that continues a run after `docno` (CS0099 to
// CS0100), or none when it has no number to count on.
std::optional<std::string> doc_no_successor(std::string_view docno);

// The shortest decimal text that reads back as the same rate, without
// exponent: 6, 6.5, 0.
std::string rate_key(double rate);

// `bills` are sl_cs rows (docno, dockey, docamt, usc_rounding), `details`
// sl_csdtl rows (itemcode, dockey, taxrate, amount, taxamt). Neither is
// changed; rows of bills not listed are ignored.
std::vector<ConsolidationLine> consolidation_lines_build(std::span<const Json> bills, std::span<const Json> details);

}  // namespace vontrel::einvoice
