#pragma once
// The two kinds of sale document a bill becomes in the accounting cloud API,
// fixed once per bill by the sign of its amount, with everything that
// differs between them.
#include <string_view>

#include "accounting/bill_posting/request.hpp"

namespace vontrel::accounting::cloud_api {

struct CloudDocumentKind {
  bool sales_return;
  std::string_view document_path;    // where the sale document is posted
  std::string_view void_debug_file;  // the last void body, beside the local database
  // The unique index a duplicate sale document number is refused under.
  std::string_view document_number_index;
  std::string_view payment_path;  // the payment or refund documents
  std::string_view payment_description;
  std::string_view knockoff_doctype;
  std::string_view payment_number_index;
};

inline constexpr CloudDocumentKind cloud_cash_sale{
    false,         "/cashsales",       "void_cashsales.json",
    "SL_CS_DOCNO", "/customerpayment", "Cash Sales Payment posted from Vontrel",
    "IV",          "AR_PM_DOCNO"};
inline constexpr CloudDocumentKind cloud_sales_credit_note{
    true, "/salescreditnote", "void_salescreditnote.json", "SL_CN_DOCNO", "/customerrefund", "Refund (VONTREL)",
    "CN", "AR_CF_DOCNO"};

// A sales credit note when docamt is below 0.0 (negative zero and NaN are
// not), else a cash sale.
const CloudDocumentKind& cloud_document_kind(const bill_posting::BillPostingRequest& bill);

}  // namespace vontrel::accounting::cloud_api
