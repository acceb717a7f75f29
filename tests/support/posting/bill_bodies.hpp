#pragma once
// The bills a posting test sends, as the posting route's JSON body: a bill
// of customer 300-C0001 from its lines and payments, the same bill as a
// re-post, a close-counter re-post or a void, a cash sale of 31.35, and a
// sale of one item at 122.30 and its return.
#include <stdexcept>
#include <string>
#include <utility>

#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting::test {

inline Json bill_line(const std::string& itemcode, double qty, double unitprice) {
  return {{"itemcode", itemcode},   {"description", itemcode},   {"qty", qty},        {"uom", "UNIT"}, {"rate", 1},
          {"unitprice", unitprice}, {"amount", qty * unitprice}, {"location", "----"}};
}

inline Json bill_payment(const std::string& type, const std::string& account, double amount) {
  return {{"payment_name", type}, {"payment_type", type}, {"account_code", account}, {"amount", amount}};
}

// A bill of customer 300-C0001 dated 2024-06-01 whose amount is the sum of
// its lines. A list of one written `{x}` is an array of x to one compiler and
// x itself to another: refused, so that the test says so instead of posting
// another bill.
inline Json bill_body(const std::string& number, Json lines, Json payments) {
  if (!lines.is_array() || !payments.is_array())
    throw std::invalid_argument("bill_body takes arrays of lines and payments: write a list of one Json::array({x})");
  double amount = 0;
  for (const Json& line : lines) amount += line["amount"].get<double>();
  return {{"billNo", number},
          {"sl_cs",
           {{"docno", number},
            {"docdate", "2024-06-01"},
            {"code", "300-C0001"},
            {"companyname", "Cash Customer"},
            {"docamt", amount},
            {"docref4", "10:11:12"}}},
          {"sl_csdtl", std::move(lines)},
          {"payment_received", std::move(payments)}};
}

// The bill sent again as a re-post, or as a void.
inline Json as_repost(Json body) {
  body["repost"] = true;
  return body;
}
inline Json as_void(Json body) {
  body["sl_cs"]["cancelled"] = true;
  return body;
}

// The identity of a bill_body bill's earlier posting under `number` whose
// amount was `amount`, as a re-post names the posting it replaces.
inline Json previous_posting(const std::string& number, Json amount) {
  return {{"docno", number},
          {"docdate", "2024-06-01"},
          {"code", "300-C0001"},
          {"docref4", "10:11:12"},
          {"docamt", std::move(amount)}};
}

// The bill sent again by the counter's close, naming its earlier posting
// of `amount`: the body of a bill changed at closing, or come back as the
// other kind.
inline Json as_close_counter_repost(Json body, Json amount) {
  body["sl_cs"]["description"] = "Close Counter 3";
  body["repost"] = true;
  body["previousPosting"] = previous_posting(body["billNo"].get<std::string>(), std::move(amount));
  return body;
}

// A cash sale of 31.35 paid in cash: three of A100 at 10.45, or `lines` of
// the same total.
inline Json cash_sale(const std::string& number, Json lines = Json::array({bill_line("A100", 3, 10.45)})) {
  return bill_body(number, std::move(lines), Json::array({bill_payment("CASH", "", 31.35)}));
}

// One A100 sold at 122.30, paid as `payment` ("CASH", or "CREDIT TERM" for a
// credit bill); and the same bill come back whole as a return refunded in
// cash.
inline Json one_item_sale(const std::string& number, const std::string& payment) {
  return bill_body(number, Json::array({bill_line("A100", 1, 122.3)}), Json::array({bill_payment(payment, "", 122.3)}));
}
inline Json one_item_return(const std::string& number) {
  return bill_body(number, Json::array({bill_line("A100", -1, 122.3)}),
                   Json::array({bill_payment("CASH", "", -122.3)}));
}

}  // namespace vontrel::accounting::bill_posting::test
