#pragma once
// The row lists of a bill posting body (lines, payments, serial numbers) as
// typed records. The readers never fail: a missing or unreadable key gives
// the field's default, so a body from an older front end still posts.
#include <cstdint>
#include <string>
#include <vector>

#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting {

// One element of sl_csdtl.
struct BillLineRow {
  std::int64_t seq = 0;  // the element's own, else its 1-based position
  std::string itemcode;
  std::string description;
  std::string description2;
  std::string description3;
  double qty = 0;
  std::string uom;
  double rate = 1;  // finite and not negative, else 1
  double unitprice = 0;
  double amount = 0;
  std::string disc;
  std::string tax;
  double taxamt = 0;
  std::string taxrate;
  bool taxinclusive = false;
  std::string location;
  std::string batch;
  std::string project;
  std::string remark2;
  std::string tariff;
  std::string irbm_classification;
};

// One element of payment_received.
struct BillPaymentRow {
  std::string payment_name;
  std::string account_code;
  std::string payment_type;
  double amount = 0;
};

// One element of st_tr_sn.
struct BillSerialRow {
  std::string itemcode;
  std::string batch;
  std::string serialnumber;
  std::int64_t usc_dtlseq = 0;
};

// Each takes the list's elements in order, one record per element (an
// element that is not an object gives a record of defaults).
std::vector<BillLineRow> bill_line_rows(const Json& list);
std::vector<BillPaymentRow> bill_payment_rows(const Json& list);
std::vector<BillSerialRow> bill_serial_rows(const Json& list);

// The payments worth a document of their own: more than 0.004 in magnitude
// and named by an account code or, without one, a payment name.
std::vector<BillPaymentRow> payment_rows_postable(const std::vector<BillPaymentRow>& rows);

}  // namespace vontrel::accounting::bill_posting
