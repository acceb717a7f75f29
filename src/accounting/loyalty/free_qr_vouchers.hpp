#pragma once
// Free QR vouchers: the voucher a paid bill earns by the best matching rule
// of SUMFREEVOUCHER (/issue_free_qr_voucher), and the vouchers issued so far
// (/free_qr_issued). A voucher is one SL_PT row described "Free QR Voucher"
// whose source is the cash sale; a bill holds at most one.
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/loyalty/keyed_locks.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

struct FreeQrIssueRequest {
  std::string bill_no;
  std::string bill_date;
  double bill_amount = 0;
  std::string member_code;
  std::string member_name;
  std::string price_tag;
  std::string voucher_no;  // "FQR-" and ten digits
};

// Checks the request ("Invalid bill or Free QR Voucher number") before
// anything is opened, then issues.
Result<Json> free_qr_issue_request_read(const AccountingDbSettings& settings, const Json& body, KeyedLocks& bill_locks);

// Issued: {"status":0,"issued":true,"voucherNo",...}; the bill's voucher
// already stored: {"status":0,"issued":false,"existing":true,"voucherNo"};
// no rule applies: {"status":0,"issued":false}. Two issues for one bill in
// this program follow each other (`bill_locks`), and the bill's voucher is
// looked for again inside the transaction that writes it. Issues from other
// computers are kept apart by that look-up alone.
Result<Json> free_qr_voucher_issue(const AccountingDbSettings& settings, const FreeQrIssueRequest& request,
                                   KeyedLocks& bill_locks);

// The Existing reply for the bill's voucher, or null when it has none.
Result<Json> free_qr_voucher_of_bill(Connection& connection, const std::string& bill_no);

// {"status":0,"rows":[...]}: the 500 newest vouchers, or the newest of one
// bill (its number compared trimmed and ignoring case). "Invalid bill
// number" for a number over 20 bytes.
Result<Json> free_qr_issued_request_read(const AccountingDbSettings& settings, const Json& body);
Result<Json> free_qr_issued_list(const AccountingDbSettings& settings, const std::string& bill_no);

}  // namespace vontrel::accounting::loyalty
