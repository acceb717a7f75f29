#include <cmath>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/cloud_document.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// The taxable amount is rounded to cents with halves away from zero, unlike
// the number texts beside it.
double taxable_cents_rounded(double amount, double tax) { return std::round((amount - tax) * 100.0) / 100.0; }

Json cloud_detail_row(const BillLineRow& line, const std::string& account, bool is_sales_return) {
  const double q = is_sales_return ? std::fabs(line.qty) : line.qty;
  const double a = is_sales_return ? std::fabs(line.amount) : line.amount;
  const double t = is_sales_return ? std::fabs(line.taxamt) : line.taxamt;
  const double base_quantity = q * line.rate;
  const std::string amount = cloud_number_text(a, 2);
  const std::string tax = cloud_number_text(t, 2);

  Json row = Json::object();
  row["dtlkey"] = 0;
  row["dockey"] = 0;
  row["seq"] = line.seq;
  row["itemcode"] = line.itemcode;
  row["location"] = line.location;
  row["batch"] = line.batch;
  row["project"] = line.project;
  row["description"] = line.description;
  row["description3"] = line.description3;
  row["qty"] = cloud_number_text(q, 4);
  row["uom"] = line.uom;
  row["rate"] = line.rate;
  row["sqty"] = std::isfinite(base_quantity) ? Json(base_quantity) : Json(nullptr);
  row["suomqty"] = 0;
  row["unitprice"] = cloud_number_text(line.unitprice, 8);
  row["disc"] = line.disc;
  row["amount"] = amount;
  row["localamount"] = amount;
  row["tax"] = line.tax;
  row["taxrate"] = line.taxrate;
  row["taxinclusive"] = line.taxinclusive;
  row["taxamt"] = tax;
  row["localtaxamt"] = tax;
  row["taxableamt"] = cloud_number_text(taxable_cents_rounded(a, t), 2);
  row["account"] = account;
  row["printable"] = true;
  row["transferable"] = true;
  return row;
}

}  // namespace

Json bill_cloud_detail_rows(const BillPostingRequest& request, bool is_sales_return) {
  const std::string account = request.postSalesAccount.value_or("");
  Json rows = Json::array();
  for (const BillLineRow& line : request.sl_csdtl) rows.push_back(cloud_detail_row(line, account, is_sales_return));
  return rows;
}

}  // namespace vontrel::accounting::bill_posting
