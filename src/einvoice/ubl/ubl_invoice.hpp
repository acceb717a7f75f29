#pragma once
// The UBL 2.1 document of one posted bill: an invoice for a bill of zero or
// more, a credit note for a negative bill. Written from fixed text templates
// with a byte-exact layout, because the submission hashes the text as is.
// Its totals add up as written, to the cent and in any line order: the
// amounts are summed in cents, a line of the other sign than the bill (a
// return on a sale bill) is a negative line, the rounding is reported once,
// the tax is split by category and rate, and what the lines leave out (a
// bill discount or points line) is one document-level allowance, or a
// charge when the lines come to less, shared among the tax subtotals.
#include <chrono>
#include <span>
#include <string>

#include "shared/json.hpp"

namespace vontrel::einvoice {

// `bill` holds the sl_cs columns, `details` the sl_csdtl rows, `payments` the
// payment_received rows (only the first is read), `company` the seller's
// registration data. Never fails: a missing field takes its default.
std::string ubl_invoice_xml_build(const Json& bill, std::span<const Json> details, std::span<const Json> payments,
                                  const Json& company,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "03" card, "02" DuitNow, transfer or bank, "04" credit term, "05"
// e-wallet, "01" otherwise; from the first payment row's type and name.
std::string_view payment_means_code(std::span<const Json> payments);

}  // namespace vontrel::einvoice
