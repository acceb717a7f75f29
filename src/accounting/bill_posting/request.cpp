#include "accounting/bill_posting/request.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "codes/country_codes.hpp"
#include "shared/ascii.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using shared::find_member;
using shared::json_f64;
using shared::json_text;

constexpr std::string_view redemption_item = "_REDEMPTPOINT";
constexpr std::string_view reconcile_refusal =
    "Point redemption does not reconcile with the bill total and details. Check the bill before posting.";

std::string first_chars(std::string text, std::size_t count) { return std::string(shared::utf8_prefix(text, count)); }

BillPostingHeader header_read(const Json& h) {
  BillPostingHeader out;
  out.docdate = first_chars(json_text(h, "docdate"), 10);
  // A country name or three-letter code becomes its two-letter code; cutting
  // the text to two characters would turn "SINGAPORE" into "SI".
  out.country = einvoice::country_code_alpha2(json_text(h, "country"));
  out.code = json_text(h, "code");
  out.companyname = json_text(h, "companyname");
  out.address1 = json_text(h, "address1");
  out.address2 = json_text(h, "address2");
  out.address3 = json_text(h, "address3");
  out.address4 = json_text(h, "address4");
  out.postcode = json_text(h, "postcode");
  out.city = json_text(h, "city");
  out.state = json_text(h, "state");
  out.phone1 = json_text(h, "phone1");
  out.mobile = json_text(h, "mobile");
  out.fax1 = json_text(h, "fax1");
  out.tin = json_text(h, "tin");
  out.salestaxno = json_text(h, "salestaxno");
  out.attention = json_text(h, "attention");
  out.idtype = json_text(h, "idtype");
  out.idno = json_text(h, "idno");
  out.docref1 = json_text(h, "docref1");
  out.docref2 = json_text(h, "docref2");
  out.docref3 = json_text(h, "docref3");
  out.docref4 = json_text(h, "docref4");
  out.p_chequenumber = json_text(h, "p_chequenumber");
  out.project = json_text(h, "project");
  out.area = json_text(h, "area");
  out.agent = json_text(h, "agent");
  if (out.agent.empty()) out.agent = "----";
  out.docamt = json_f64(h, "docamt");
  out.taxamt = json_f64(h, "taxamt");
  out.cancelled = shared::json_bool_field(h, "cancelled");
  out.irbm_uuid = json_text(h, "irbm_uuid");
  out.irbm_longid = json_text(h, "irbm_longid");
  out.irbm_internalid = json_text(h, "irbm_internalid");
  out.docnoex = json_text(h, "docnoex");
  out.submissiontype = json_text(h, "submissiontype");
  out.irbm_status = json_f64(h, "irbm_status");
  return out;
}

// A JSON text member, or none.
const std::string* text_member(const Json& object, std::string_view key) {
  const Json* member = find_member(object, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

double cents(double amount) { return std::round(amount * 100); }

// Every number reaches the SQL as an exact literal with up to eight
// decimals, which Firebird reads only while its digits fit a 64-bit integer;
// ten digits before the point always do, and no counter sells beyond that.
constexpr double largest_posted_number = 1e10;

// A number the posting would write as garbage: NaN and infinity read as 0 and
// post a bill of nothing, a huge value becomes a literal the database refuses.
Result<void> number_postable(double value, std::string_view field, bool finite_required) {
  if (!std::isfinite(value)) {
    if (!finite_required) return {};
    return fail(fmt::format("Bill field {} is not a finite number", field));
  }
  if (std::fabs(value) >= largest_posted_number) {
    return fail(fmt::format("Bill field {} is too large: {:g} (at most 9999999999.99)", field, value));
  }
  return {};
}

Result<void> header_numbers_check(const BillPostingHeader& header) {
  if (auto ok = number_postable(header.docamt, "sl_cs.docamt", true); !ok) return ok;
  if (auto ok = number_postable(header.taxamt, "sl_cs.taxamt", true); !ok) return ok;
  return number_postable(header.irbm_status, "sl_cs.irbm_status", false);
}

Result<void> line_numbers_check(const std::vector<BillLineRow>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const BillLineRow& line = lines[i];
    const auto field = [i](std::string_view name) { return fmt::format("sl_csdtl[{}].{}", i, name); };
    if (auto ok = number_postable(line.qty, field("qty"), true); !ok) return ok;
    if (auto ok = number_postable(line.unitprice, field("unitprice"), true); !ok) return ok;
    if (auto ok = number_postable(line.amount, field("amount"), true); !ok) return ok;
    if (auto ok = number_postable(line.taxamt, field("taxamt"), true); !ok) return ok;
    // A rate that is not finite already reads as 1; the stock quantity is
    // qty × rate.
    if (auto ok = number_postable(line.rate, field("rate"), true); !ok) return ok;
    if (auto ok = number_postable(line.qty * line.rate, field("qty") + " times rate", true); !ok) return ok;
  }
  return {};
}

Result<void> payment_numbers_check(const std::vector<BillPaymentRow>& payments) {
  for (std::size_t i = 0; i < payments.size(); ++i) {
    if (auto ok = number_postable(payments[i].amount, fmt::format("payment_received[{}].amount", i), true); !ok) {
      return ok;
    }
  }
  return {};
}

// The member's points as the point rows read them; only their size is
// judged here, and that earned points are a number at all (a NaN would be
// written as no points at all); the redemption check judges the rest.
Result<void> point_numbers_check(const Json& sl_pt) {
  if (!sl_pt.is_object()) return {};
  for (std::string_view key : {"points", "redeemedPoints"}) {
    const Json* member = find_member(sl_pt, key);
    if (member == nullptr) continue;
    const double points = shared::json_number_or_zero(member);
    if (key == "points" && !std::isfinite(points)) return fail("Invalid earned points");
    if (auto ok = number_postable(points, fmt::format("sl_pt.{}", key), false); !ok) return ok;
  }
  return {};
}

// A NUL inside a text would end the statement text early wherever the text
// is written into SQL. The whole body is walked, so no field is missed.
Result<void> texts_without_nul(const Json& body) {
  std::vector<std::pair<const Json*, std::string>> pending = {{&body, std::string()}};
  while (!pending.empty()) {
    auto [value, path] = std::move(pending.back());
    pending.pop_back();
    if (value->is_string()) {
      if (value->get_ref<const std::string&>().find('\0') != std::string::npos) {
        return fail(fmt::format("Bill field {} holds a NUL character", path));
      }
    } else if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        pending.emplace_back(&it.value(), path.empty() ? it.key() : path + "." + it.key());
      }
    } else if (value->is_array()) {
      for (std::size_t i = 0; i < value->size(); ++i) {
        pending.emplace_back(&(*value)[i], fmt::format("{}[{}]", path, i));
      }
    }
  }
  return {};
}

}  // namespace

Result<double> point_redemption_reconcile_check(double docamt, const std::vector<BillLineRow>& lines) {
  if (lines.empty()) return docamt;
  double lines_total = 0;
  double redeemed = 0;
  for (const auto& line : lines) {
    const double c = cents(line.amount);
    lines_total += c;
    if (line.itemcode == redemption_item) redeemed += c;
  }
  if (docamt < 0 || !(redeemed < 0)) return docamt;
  const double total = cents(docamt);
  if (total == lines_total) return docamt;
  if (lines_total < 0) return fail(std::string(reconcile_refusal));
  if (total + redeemed == lines_total) return lines_total / 100;
  return fail(std::string(reconcile_refusal));
}

namespace {

// The body's member `key`, or null when it has none.
const Json& member_or_null(const Json& body, std::string_view key) {
  static const Json none;
  const Json* member = find_member(body, key);
  return member != nullptr ? *member : none;
}

// The bill's number, the body's texts checked, and the one sales account the
// bill posts to when asked for.
Result<void> bill_identity_read(const Json& body, const Json& header, BillPostingRequest& request) {
  request.billNo = json_text(body, "billNo");
  if (request.billNo.empty()) request.billNo = json_text(header, "docno");
  if (request.billNo.empty()) return fail("Missing billNo");
  if (auto clean = texts_without_nul(body); !clean) return clean;

  if (const Json* with = find_member(body, "withPostSalesAccount");
      with != nullptr && with->is_boolean() && with->get<bool>()) {
    std::string account = json_text(body, "postSalesAccount");
    if (account.empty()) return fail("Post 1 Sales Account only requires a Sales Account Code");
    request.postSalesAccount = std::move(account);
  }
  return {};
}

// The header and the lines with their numbers checked; a point redemption
// that the lines reconcile sets the document amount.
Result<void> header_and_lines_read(const Json& body, const Json& header, BillPostingRequest& request) {
  request.sl_cs = header_read(header);
  if (const Json* points = find_member(header, "redeemedPoints")) request.redeemedPoints = *points;
  request.sl_csdtl = bill_line_rows(member_or_null(body, "sl_csdtl"));
  if (auto ok = header_numbers_check(request.sl_cs); !ok) return ok;
  if (auto ok = line_numbers_check(request.sl_csdtl); !ok) return ok;

  auto docamt = point_redemption_reconcile_check(request.sl_cs.docamt, request.sl_csdtl);
  if (!docamt) return std::unexpected(docamt.error());
  if (*docamt != request.sl_cs.docamt) {
    request.docamtBeforeRedemption = request.sl_cs.docamt;
    request.sl_cs.docamt = *docamt;
  }
  return {};
}

// The payments with their amounts checked, and the serial numbers.
Result<void> payments_and_serials_read(const Json& body, BillPostingRequest& request) {
  request.payment_received = bill_payment_rows(member_or_null(body, "payment_received"));
  if (auto ok = payment_numbers_check(request.payment_received); !ok) return ok;
  request.st_tr_sn = bill_serial_rows(member_or_null(body, "st_tr_sn"));
  return {};
}

// The voucher redemptions: a list of them, or one alone.
Result<void> vouchers_read(const Json& body, BillPostingRequest& request) {
  if (const Json* vouchers = find_member(body, "vouchers")) {
    if (!vouchers->is_array()) return fail("Voucher redemptions must be a list");
    request.vouchers.assign(vouchers->begin(), vouchers->end());
  } else if (const Json* voucher = find_member(body, "voucher")) {
    request.vouchers.push_back(*voucher);
  }
  return {};
}

// The customer to create when missing, only under the bill's own code.
Result<void> missing_customer_read(const Json& body, BillPostingRequest& request) {
  if (const Json* customer = find_member(body, "newCustomerIfMissing")) {
    const std::string* code = customer->is_object() ? text_member(*customer, "code") : nullptr;
    if (code == nullptr || *code != request.sl_cs.code) {
      return fail("Missing-customer details must use the bill's exact Customer Code");
    }
    request.newCustomerIfMissing = *customer;
  }
  return {};
}

// How the bill posts, and its point rows with their numbers checked.
Result<void> options_and_points_read(const Json& body, BillPostingRequest& request) {
  if (const Json* block = find_member(body, "useExecuteBlock"); block != nullptr && block->is_boolean()) {
    request.useExecuteBlock = block->get<bool>();
  }
  request.onlyIfMissing = shared::json_bool_field(body, "onlyIfMissing");
  if (const Json* points = find_member(body, "sl_pt")) {
    if (auto ok = point_numbers_check(*points); !ok) return ok;
    request.sl_pt = *points;
  }
  request.repost = !request.onlyIfMissing && shared::json_bool_field(body, "repost");
  return {};
}

}  // namespace

Result<BillPostingRequest> bill_posting_request_parse(const Json& body) {
  const Json* header = find_member(body, "sl_cs");
  if (header == nullptr) return fail("Invalid Command");
  BillPostingRequest request;
  if (auto ok = bill_identity_read(body, *header, request); !ok) return std::unexpected(ok.error());
  if (auto ok = header_and_lines_read(body, *header, request); !ok) return std::unexpected(ok.error());
  if (auto ok = payments_and_serials_read(body, request); !ok) return std::unexpected(ok.error());
  if (auto ok = vouchers_read(body, request); !ok) return std::unexpected(ok.error());
  if (auto ok = missing_customer_read(body, request); !ok) return std::unexpected(ok.error());
  if (auto ok = options_and_points_read(body, request); !ok) return std::unexpected(ok.error());
  return request;
}

Result<std::optional<PreviousPostingIdentity>> previous_posting_identity_parse(const Json& body) {
  const Json* prev = find_member(body, "previousPosting");
  if (prev == nullptr) return std::optional<PreviousPostingIdentity>{};
  const auto invalid = [] { return fail("Invalid previous close counter posting identity"); };
  static const Json null_value;
  const Json* header = find_member(body, "sl_cs");
  const Json& sl_cs = header != nullptr ? *header : null_value;

  const Json* repost = find_member(body, "repost");
  if (repost == nullptr || !repost->is_boolean() || !repost->get<bool>()) return invalid();
  const std::string* bill_no = text_member(body, "billNo");
  if (bill_no == nullptr || bill_no->empty()) return invalid();
  const std::string* prev_docno = text_member(*prev, "docno");
  if (prev_docno == nullptr || *prev_docno != *bill_no) return invalid();
  const std::string* docno = text_member(sl_cs, "docno");
  if (docno == nullptr || *docno != *bill_no) return invalid();
  const std::string* description = text_member(sl_cs, "description");
  if (description == nullptr || !description->starts_with("Close Counter ")) return invalid();
  const std::string* docdate = text_member(*prev, "docdate");
  if (docdate == nullptr || docdate->size() != 10) return invalid();
  const std::string* code = text_member(*prev, "code");
  if (code == nullptr || shared::trim(*code).empty()) return invalid();
  const Json* docamt = find_member(*prev, "docamt");
  if (docamt == nullptr || !docamt->is_number() || !std::isfinite(docamt->get<double>())) return invalid();

  PreviousPostingIdentity identity;
  identity.docdate = *docdate;
  identity.code = *code;
  if (const std::string* docref4 = text_member(*prev, "docref4")) identity.docref4 = *docref4;
  identity.docamt = docamt->get<double>();
  return std::optional<PreviousPostingIdentity>(std::move(identity));
}

std::vector<BillPaymentRow> payment_rows_skip_credit_term(const std::vector<BillPaymentRow>& rows) {
  std::vector<BillPaymentRow> counted;
  for (const auto& row : rows) {
    if (!shared::eq_ignore_ascii_case(row.payment_type, "CREDIT TERM")) counted.push_back(row);
  }
  return counted;
}

}  // namespace vontrel::accounting::bill_posting
