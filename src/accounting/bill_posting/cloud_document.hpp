#pragma once
// The bill as the one document the accounting cloud API takes for a sale: a
// cash sale, or a sales return when the bill amount is negative. The
// builders read the parsed request only; they open nothing, send nothing and
// cannot fail. The caller posts the document and, after it is accepted, the
// payments that did not travel inside it.
#include <string>
#include <vector>

#include "accounting/bill_posting/request.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting {

// A double in fixed notation with `decimals` digits after the point, the
// correctly rounded decimal of its exact value (an exact tie goes to the even
// digit); a value that is not finite, and negative zero, are written as 0.
std::string cloud_number_text(double value, int decimals);

// The payments the cloud counts, in request order: not "CREDIT TERM" (any
// ASCII case), more than 0.004 in magnitude, named by an account code or,
// without one, a payment name. The cash sale carries the only one of them;
// two or more travel as documents of their own.
std::vector<BillPaymentRow> bill_cloud_payment_rows(const BillPostingRequest& request);

// The name the cloud knows a payment by: its account code, else its name.
const std::string& cloud_payment_method(const BillPaymentRow& row);

// The document amount: docamt taken absolute when above 0.004, else the sum
// of the lines taken absolute; 0 when not finite.
double bill_cloud_document_amount(const BillPostingRequest& request);

// The cash sale or sales return document, keys in the cloud's order.
Json bill_cloud_payload_build(const BillPostingRequest& request, bool is_sales_return);

// The bill lines under "sdsdocdetail": one object per request line, in order.
Json bill_cloud_detail_rows(const BillPostingRequest& request, bool is_sales_return);

// Every member named "cancelled" (any ASCII case), at any depth, becomes the
// boolean its value reads as (a boolean as is; a whole number when not 0; a
// text "true", "yes", "1", "t", "y" trimmed in any case; anything else
// false). Changes the value in place.
void cancelled_flags_normalise(Json& value);

// A code the cloud keeps as a number when it is one: "" as 0, a signed
// decimal integer within 64 bits as that integer, anything else as the
// trimmed text.
Json code_text_value(const std::string& text);

}  // namespace vontrel::accounting::bill_posting
