#include "accounting/bill_posting/document_conflicts.hpp"

#include <fmt/format.h>

#include <cmath>

#include "accounting/access/own_locks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/ledger_accounts.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

std::string text_or_empty(const ColumnValue& value) {
  if (const std::string* text = value.text()) return *text;
  return {};
}

double amount_or_zero(const ColumnValue& value) {
  if (const double* number = value.floating()) return *number;
  if (const std::int64_t* number = value.integer()) return static_cast<double>(*number);
  return 0;
}

}  // namespace

bool document_identity_matches(std::string_view stored_date, double stored_amount, std::string_view stored_customer,
                               std::string_view stored_time, std::string_view local_date, double local_amount,
                               std::string_view local_customer, std::string_view local_time) {
  if (shared::trim(stored_date) != shared::trim(local_date)) return false;
  // A sales return is stored positive for a negative bill: magnitudes count.
  if (!(std::fabs(std::fabs(stored_amount) - std::fabs(local_amount)) <= 0.004)) return false;
  if (!shared::eq_ignore_ascii_case(shared::trim(stored_customer), shared::trim(local_customer))) return false;
  const std::string_view stored = shared::trim(stored_time);
  const std::string_view local = shared::trim(local_time);
  if (!stored.empty() && !local.empty() && !shared::eq_ignore_ascii_case(stored, local)) return false;
  return true;
}

Result<void> document_number_conflict_check(Transaction& transaction, std::string_view header_table,
                                            const DocumentIdentity& identity) {
  const std::string sql = fmt::format(
      "SELECT FIRST 1 CAST(DOCDATE AS VARCHAR(10)), CAST(COALESCE(DOCAMT,0) AS DOUBLE PRECISION), "
      "CAST(COALESCE(CODE,'') AS VARCHAR(120)), CAST(COALESCE(DOCREF4,'') AS VARCHAR(40)) FROM {} WHERE DOCNO={}",
      header_table, sql_quote(identity.docno));
  auto row = transaction.connection().query_one(sql);
  if (!row) return std::unexpected(Error(fmt::format("{} | SQL: {}", row.error().message, sql), row.error().kind));
  if (!row->has_value() || (*row)->size() < 4) {
    return fail(
        fmt::format("Document number conflict: {} exists without a readable {} header", identity.docno, header_table));
  }
  const Row& stored = **row;
  const std::string stored_date = text_or_empty(stored[0].value);
  const double stored_amount = amount_or_zero(stored[1].value);
  const std::string stored_customer = text_or_empty(stored[2].value);
  const std::string stored_time = text_or_empty(stored[3].value);
  const std::string local_date = shared::text_first_10(identity.docdate);
  if (document_identity_matches(stored_date, stored_amount, stored_customer, stored_time, local_date, identity.docamt,
                                identity.code, identity.docref4)) {
    return {};
  }
  return fail(fmt::format(
      "Document number conflict: {} already belongs to Ardeno-Account bill dated {}, amount {:.2f}, customer {}, "
      "time {}. Local bill is dated {}, amount {:.2f}, customer {}, time {}. Use a new document number; Re-Post is "
      "blocked to protect the existing Ardeno-Account bill.",
      identity.docno, shared::trim(stored_date), std::fabs(stored_amount), shared::trim(stored_customer),
      shared::trim(stored_time), local_date, std::fabs(identity.docamt), shared::trim(identity.code),
      shared::trim(identity.docref4)));
}

Result<void> document_number_conflict_resolve(Transaction& transaction, std::string_view header_table,
                                              const BillPostingRequest& request) {
  DocumentIdentity identity{request.billNo, request.sl_cs.docdate, request.sl_cs.docamt, request.sl_cs.code,
                            request.sl_cs.docref4};
  auto checked = document_number_conflict_check(transaction, header_table, identity);
  if (checked) return checked;
  if ((request.sl_cs.cancelled || request.repost) && request.docamtBeforeRedemption) {
    identity.docamt = *request.docamtBeforeRedemption;
    return document_number_conflict_check(transaction, header_table, identity);
  }
  return checked;
}

std::vector<std::string> bill_numbers_written(const BillPostingRequest& request) {
  std::vector<std::string> numbers = {request.billNo};
  if (!request.sl_cs.cancelled) {
    const std::size_t payments = counted_payments(request.payment_received).size();
    for (std::size_t position = 2; position <= payments; ++position) {
      numbers.push_back(fmt::format("{}-{}", request.billNo, position));
    }
  }
  return numbers;
}

OwnLockStatement posting_lock_statement(const BillPostingRequest& request) {
  return request.onlyIfMissing ? OwnLockStatement::update : OwnLockStatement::select_with_lock;
}

Result<void> document_numbers_lock(Transaction& transaction, const BillPostingRequest& request) {
  return own_locks_take(transaction.connection(),
                        own_lock_slot_names(document_number_lock_family, bill_numbers_written(request)),
                        posting_lock_statement(request));
}

}  // namespace vontrel::accounting::bill_posting
