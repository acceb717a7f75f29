#include "accounting/bill_posting/request_rows.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using shared::json_f64;
using shared::json_text;

// A rate the accounting product can multiply by: a number, or a number
// written as text, that is finite and not negative. Anything else is 1.
double line_rate(const Json& element) {
  const Json* member = shared::find_member(element, "rate");
  if (member == nullptr) return 1;
  std::optional<double> rate;
  if (member->is_number()) {
    rate = member->get<double>();
  } else if (member->is_string()) {
    rate = shared::parse_f64_text(shared::trim(member->get_ref<const std::string&>()));
  }
  if (!rate || !std::isfinite(*rate) || *rate < 0) return 1;
  return *rate;
}

std::int64_t int_or(const Json& element, std::string_view key, std::int64_t fallback) {
  return shared::json_int_parse(shared::find_member(element, key)).value_or(fallback);
}

const Json& empty_list() {
  static const Json empty = Json::array();
  return empty;
}

const Json& as_list(const Json& list) { return list.is_array() ? list : empty_list(); }

}  // namespace

std::vector<BillLineRow> bill_line_rows(const Json& list) {
  std::vector<BillLineRow> rows;
  std::int64_t position = 0;
  for (const Json& e : as_list(list)) {
    ++position;
    BillLineRow row;
    row.seq = int_or(e, "seq", position);
    row.itemcode = json_text(e, "itemcode");
    row.description = json_text(e, "description");
    row.description2 = json_text(e, "description2");
    row.description3 = json_text(e, "description3");
    row.qty = json_f64(e, "qty");
    row.uom = json_text(e, "uom");
    row.rate = line_rate(e);
    row.unitprice = json_f64(e, "unitprice");
    row.amount = json_f64(e, "amount");
    row.disc = json_text(e, "disc");
    row.tax = json_text(e, "tax");
    row.taxamt = json_f64(e, "taxamt");
    row.taxrate = json_text(e, "taxrate");
    row.taxinclusive = shared::json_bool_field(e, "taxinclusive");
    row.location = json_text(e, "location");
    row.batch = json_text(e, "batch");
    row.project = json_text(e, "project");
    row.remark2 = json_text(e, "remark2");
    row.tariff = json_text(e, "tariff");
    row.irbm_classification = json_text(e, "irbm_classification");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<BillPaymentRow> bill_payment_rows(const Json& list) {
  std::vector<BillPaymentRow> rows;
  for (const Json& e : as_list(list)) {
    rows.push_back({json_text(e, "payment_name"), json_text(e, "account_code"), json_text(e, "payment_type"),
                    json_f64(e, "amount")});
  }
  return rows;
}

std::vector<BillSerialRow> bill_serial_rows(const Json& list) {
  std::vector<BillSerialRow> rows;
  for (const Json& e : as_list(list)) {
    rows.push_back(
        {json_text(e, "itemcode"), json_text(e, "batch"), json_text(e, "serialnumber"), int_or(e, "usc_dtlseq", 0)});
  }
  return rows;
}

std::vector<BillPaymentRow> payment_rows_postable(const std::vector<BillPaymentRow>& rows) {
  std::vector<BillPaymentRow> postable;
  for (const auto& row : rows) {
    if (!(std::fabs(row.amount) > 0.004)) continue;
    if (row.account_code.empty() && row.payment_name.empty()) continue;
    postable.push_back(row);
  }
  return postable;
}

}  // namespace vontrel::accounting::bill_posting
