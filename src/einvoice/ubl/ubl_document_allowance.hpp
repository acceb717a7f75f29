#pragma once
// What a document's lines leave out of its amount (a bill discount or points
// line, the cents lost in rounding many bills): written as one allowance at
// document level, or a charge when the lines come to less than the amount,
// and shared among the tax subtotals so that their taxable amounts still add
// up to the tax-exclusive total.
#include <span>
#include <string>
#include <string_view>

#include "einvoice/ubl/ubl_text.hpp"

namespace vontrel::einvoice {

// Takes `allowance` (a charge when negative) off the subtotals' taxable
// amounts, which are written in the document's sign. The subtotals above 0
// share it in proportion to their taxable amounts, each share rounded toward
// zero and the cents left over going to the largest; an allowance takes no
// subtotal below 0. Only what they cannot hold goes elsewhere: an allowance
// to the most negative subtotal, a charge to the largest one.
void share_document_allowance(std::span<UblCents> taxables, UblCents allowance);

// The document's <cac:AllowanceCharge> on a line of its own, indented as a
// child of the root; nothing for 0.
void append_document_allowance(std::string& out, std::string_view currency, UblCents allowance);

// Its total in the monetary totals: cbc:AllowanceTotalAmount or
// cbc:ChargeTotalAmount on a line of its own; nothing for 0.
void append_document_allowance_total(std::string& out, std::string_view currency, UblCents allowance);

}  // namespace vontrel::einvoice
