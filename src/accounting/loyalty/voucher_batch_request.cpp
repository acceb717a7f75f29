/*
 * Turns the JSON bodies of voucher saves and deletes into typed requests, refusing bad input
 * before the database is involved. The caller first asks voucher_save_is_edit which kind of save
 * it has, then calls the matching reader. The readers stop at the first failed check, so the order
 * of checks decides which message the user sees. The SQL built later leans on what is enforced
 * here, such as header keys made of digits.
 */
#include "accounting/loyalty/voucher_batch_request.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "accounting/loyalty/request_fields.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/text_tests.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {
namespace {

// Counted in bytes, which equal characters here because voucher_code_text admits ASCII only.
constexpr std::size_t voucher_code_limit = 20;
constexpr double three_decimals_margin = 1e-9;

// The fallback decides what a missing number means: 0 lets redeemPoints be left out of a free
// batch, while -1 makes a missing minBillAmount fail its range check.
double batch_number_or(const Json& body, std::string_view key, double fallback) {
  return request_number(body, key).value_or(fallback);
}

// The explicit finite test is needed for infinity, which would pass the comparison alone.
bool finite_at_least_zero(double value) { return std::isfinite(value) && value >= 0; }

// Rounds to thousandths and compares, with a margin because most decimal fractions are inexact in
// binary. 1.234 comes back practically unchanged and passes; 1.2345 ends up about 0.0005 away and
// fails.
bool within_three_decimals(double value) {
  return std::fabs(value - std::round(value * 1000) / 1000) < three_decimals_margin;
}

// Empty text is refused, so a bare "HD-" does not yield an empty header key.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An element of "numbers": a JSON text trimmed; anything else is empty.
std::string number_element_text(const Json& element) {
  if (!element.is_string()) return {};
  return std::string(shared::trim(element.get_ref<const std::string&>()));
}

// Both texts must pass the ISO test first, because plain text comparison follows calendar order
// only in that form. The same day for both is accepted.
bool dates_in_order(const std::string& valid_from, const std::string& expire_date) {
  return shared::is_iso_date_text(valid_from) && shared::is_iso_date_text(expire_date) && expire_date >= valid_from;
}

}  // namespace

// Callers set the minimum: 3 for a new batch's id, 1 for voucher numbers and existing plain ids.
// Blanks, quotes and non-ASCII bytes are refused.
bool voucher_code_text(std::string_view text, std::size_t min_length) {
  if (text.size() < min_length || text.size() > voucher_code_limit) return false;
  for (char c : text) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Looks at presence only; the id itself is checked later in voucher_batch_edit_read.
bool voucher_save_is_edit(const Json& body) { return request_member(body, "editBatchId") != nullptr; }

// Fills the batch that voucher_batch_create stores. Some fields are normalised rather than
// refused: a batch for all members drops the member, and a free batch ignores target and
// ownerOnly.
Result<NewVoucherBatch> new_voucher_batch_read(const Json& body) {
  const Json* numbers = request_member(body, "numbers");
  if (!numbers || !numbers->is_array()) return fail("Voucher numbers are required");
  NewVoucherBatch batch;
  batch.batch_id = shared::json_field_text(body, "batchId");
  if (!voucher_code_text(batch.batch_id, 3)) return fail("Invalid voucher batch ID");
  if (numbers->empty() || numbers->size() > voucher_batch_limit) return fail("QTY must be from 1 to 1,000");
  std::set<std::string> seen;
  for (const Json& element : *numbers) {
    std::string number = number_element_text(element);
    // An element that is not a JSON text arrives here empty and fails the minimum length of 1.
    if (!voucher_code_text(number, 1)) return fail(fmt::format("Invalid voucher number: {}", number));
    // Compared in upper case, as the later check against stored numbers is, so "ab-1" and "AB-1"
    // collide. The batch keeps the spelling that was sent.
    if (!seen.insert(shared::ascii_upper(number)).second) {
      return fail(fmt::format("Duplicate voucher number in preview: {}", number));
    }
    batch.numbers.push_back(std::move(number));
  }
  batch.valid_from = shared::json_field_text(body, "validFrom");
  batch.expire_date = shared::json_field_text(body, "expireDate");
  if (!dates_in_order(batch.valid_from, batch.expire_date)) return fail("Invalid voucher validity dates");

  const std::string kind = shared::json_field_text(body, "voucherKind");
  const std::string value_type = shared::json_field_text(body, "valueType");
  batch.points = kind == "points";
  batch.percentage = value_type == "discount";
  batch.value = batch_number_or(body, "value", 0);
  // A missing value falls back to 0 and is refused. The ceiling of 100 applies to percentages; an
  // amount has no upper limit here.
  if (!(std::isfinite(batch.value) && batch.value > 0) || (batch.percentage && batch.value > 100)) {
    return fail("Invalid voucher value");
  }
  batch.redeem_points = batch_number_or(body, "redeemPoints", 0);
  // Zero points are fine for a free batch but not for a points batch, which must cost something.
  if (!finite_at_least_zero(batch.redeem_points) || !within_three_decimals(batch.redeem_points) ||
      (batch.points && !(batch.redeem_points > 0))) {
    return fail("Invalid redemption points");
  }
  batch.min_bill_amount = batch_number_or(body, "minBillAmount", -1);
  // An unknown kind also gets "all" here, but the kind test below still refuses it.
  const std::string target = batch.points ? shared::json_field_text(body, "target") : std::string("all");
  if (!finite_at_least_zero(batch.min_bill_amount) || (value_type != "discount" && value_type != "amount") ||
      (kind != "free" && kind != "points") || (target != "all" && target != "one")) {
    return fail("Invalid voucher settings");
  }
  batch.for_one = target == "one";
  batch.name = shared::json_field_text(body, "name");
  batch.description = shared::json_field_text(body, "description");
  batch.created_by = shared::json_field_text(body, "createdBy");
  const std::string member_code = shared::json_field_text(body, "memberCode");
  const std::string member_name = shared::json_field_text(body, "memberName");
  // Sizes are in bytes, so text with multi-byte characters reaches a limit with fewer characters.
  // Member texts are measured even when the batch is for all and they are then dropped.
  if (batch.name.size() > 200 || batch.description.size() > 80 || batch.created_by.size() > 200 ||
      member_code.size() > 10 || member_name.size() > 100 || (batch.for_one && member_code.empty())) {
    return fail("Voucher text or member exceeds Ardeno Account field limits");
  }
  if (batch.for_one) {
    batch.member_code = member_code;
    batch.member_name = member_name;
  }
  batch.owner_only = batch.points && shared::json_bool_or(body, "ownerOnly", false);
  return batch;
}

// Reads an edit of existing vouchers. Numbers serve to identify the rows and cannot be changed;
// the new values apply to all listed rows alike.
Result<VoucherBatchEdit> voucher_batch_edit_read(const Json& body) {
  const Json* rows = request_member(body, "rows");
  if (!rows || !rows->is_array()) return fail("Voucher rows are required");
  VoucherBatchEdit edit;
  edit.description = shared::json_field_text(body, "description");
  edit.name = shared::json_field_text(body, "name");
  edit.min_bill_amount = batch_number_or(body, "minBillAmount", -1);
  edit.valid_from = shared::json_field_text(body, "validFrom");
  edit.expire_date = shared::json_field_text(body, "expireDate");
  if (rows->empty() || rows->size() > voucher_batch_limit || edit.description.size() > 80 || edit.name.size() > 200 ||
      !finite_at_least_zero(edit.min_bill_amount) || !dates_in_order(edit.valid_from, edit.expire_date)) {
    return fail("Invalid voucher changes");
  }
  edit.edit_batch_id = shared::json_field_text(body, "editBatchId");
  // A view into edit.edit_batch_id, so that string must stay unchanged while `id` is in use.
  const std::string_view id = edit.edit_batch_id;
  // This is the form that creating a batch replies with: "HD-12" gives header key "12". Here the
  // prefix is reserved, so "HD-12A" is refused and not tried as a plain id.
  if (id.starts_with("HD-")) {
    if (!all_digits(id.substr(3))) return fail("Invalid voucher batch ID");
    edit.batch.header_key = std::string(id.substr(3));
  } else {
    if (!voucher_code_text(id, 1)) return fail("Invalid voucher batch ID");
    edit.batch.plain_id = edit.edit_batch_id;
  }
  std::set<std::int64_t> ids;
  for (const Json& row : *rows) {
    // Two empty numbers are equal and pass this test; the length test below refuses them.
    if (shared::json_field_text(row, "voucherNo") != shared::json_field_text(row, "originalNo")) {
      return fail("Voucher numbers cannot be edited");
    }
    const std::optional<std::int64_t> voucher_id = shared::json_int_get(request_member(row, "voucherId"));
    const std::size_t number_length = shared::json_field_text(row, "voucherNo").size();
    // A repeated id is refused, since edit_rows_apply would otherwise process and count the same
    // voucher twice.
    if (!voucher_id || *voucher_id <= 0 || !ids.insert(*voucher_id).second || number_length < 1 ||
        number_length > voucher_code_limit) {
      return fail("Invalid voucher reference");
    }
  }
  // The rows are kept as JSON; edit_rows_apply takes just voucherId and originalNo from them.
  edit.rows = *rows;
  edit.owner_only = shared::json_bool_or(body, "ownerOnly", false);
  return edit;
}

// Leaves voucher_id empty when the body names no voucher, which delete_in takes as a request to
// delete the whole batch.
Result<VoucherBatchDelete> voucher_batch_delete_read(const Json& body) {
  VoucherBatchDelete request;
  request.voucher_no = shared::json_field_text(body, "voucherNo");
  if (const Json* voucher_id = request_member(body, "voucherId")) {
    request.voucher_id = shared::json_int_get(voucher_id);
    // A voucherId that is present but unreadable must fail here. Left empty, it would turn the
    // deletion of one voucher into that of the whole batch.
    if (!request.voucher_id || *request.voucher_id <= 0 || request.voucher_no.empty() ||
        request.voucher_no.size() > voucher_code_limit) {
      return fail("Invalid voucher ID");
    }
  }
  request.batch_id = shared::json_field_text(body, "batchId");
  const std::string_view id = request.batch_id;
  // Unlike in an edit, an id such as "HD-12A" falls through to the next branch and counts as a
  // plain id.
  if (id.starts_with("HD-") && all_digits(id.substr(3))) {
    request.batch.header_key = std::string(id.substr(3));
  } else if (voucher_code_text(id, 1)) {
    request.batch.plain_id = request.batch_id;
  } else {
    return fail("Invalid voucher batch ID");
  }
  return request;
}

}  // namespace vontrel::accounting::loyalty
