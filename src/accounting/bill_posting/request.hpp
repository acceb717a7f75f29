#pragma once
// The bill posting body read into the one record every later step of a
// posting reads: the header, the row lists, the vouchers and points as sent,
// and the posting options. The parse writes nothing and opens nothing; it
// runs again for every connection a posting tries.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/request_rows.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting {

// The bill header (sl_cs), trimmed texts.
struct BillPostingHeader {
  std::string docdate;  // first 10 characters
  std::string country;  // two-letter country code
  std::string code;
  std::string companyname;
  std::string address1, address2, address3, address4, postcode, city, state;
  std::string phone1, mobile, fax1, tin, salestaxno, attention, idtype, idno;
  std::string docref1, docref2, docref3, docref4, p_chequenumber, project, area;
  std::string agent;  // "----" when empty
  double docamt = 0;  // after the point redemption reconcile
  double taxamt = 0;
  bool cancelled = false;
  std::string irbm_uuid, irbm_longid, irbm_internalid, docnoex, submissiontype;
  double irbm_status = 0;
};

struct BillPostingRequest {
  std::string billNo;
  BillPostingHeader sl_cs;
  std::optional<std::string> postSalesAccount;
  // The docamt the body carried, when the reconcile replaced it.
  std::optional<double> docamtBeforeRedemption;
  std::vector<BillLineRow> sl_csdtl;
  std::vector<BillPaymentRow> payment_received;
  std::vector<BillSerialRow> st_tr_sn;
  std::vector<Json> vouchers;  // as sent
  // The header's "redeemedPoints" as sent; none when the header lacks it.
  std::optional<Json> redeemedPoints;
  std::optional<Json> newCustomerIfMissing;
  bool useExecuteBlock = true;
  bool onlyIfMissing = false;
  std::optional<Json> sl_pt;  // as sent
  bool repost = false;
};

// The document of an earlier posting of a close-counter bill.
struct PreviousPostingIdentity {
  std::string docdate;  // exactly 10 characters
  std::string code;     // untrimmed
  std::string docref4;
  double docamt = 0;
};

// Refusals, in the order they are tested: "Invalid Command", "Missing
// billNo", "Post 1 Sales Account only requires a Sales Account Code", the
// reconcile refusal, "Voucher redemptions must be a list", "Missing-customer
// details must use the bill's exact Customer Code".
Result<BillPostingRequest> bill_posting_request_parse(const Json& body);

// None when the body has no "previousPosting"; otherwise the identity or
// "Invalid previous close counter posting identity".
Result<std::optional<PreviousPostingIdentity>> previous_posting_identity_parse(const Json& body);

// The docamt to post for a bill whose lines carry a point redemption
// (itemcode "_REDEMPTPOINT"): a total sent before the redemption becomes the
// total of the lines. Compared in whole cents; no other tolerance.
Result<double> point_redemption_reconcile_check(double docamt, const std::vector<BillLineRow>& lines);

// The payments without the credit-term rows (left on the customer's account).
std::vector<BillPaymentRow> payment_rows_skip_credit_term(const std::vector<BillPaymentRow>& rows);

}  // namespace vontrel::accounting::bill_posting
