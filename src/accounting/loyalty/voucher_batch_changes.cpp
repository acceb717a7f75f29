/*
 * Edits and deletes vouchers already stored in SL_PT, along with the VOUCHER_HD row of a header
 * batch. The public entry points hand a lambda to ardenoacc_with_fallback, and an attempt runs
 * through in_voucher_transaction, so a failed step undoes the attempt's row changes. Inside,
 * batch_key_read turns the batch reference into its FROMDOCNO value, and batch_filter makes that
 * the condition the SL_PT statements build on. Writes to SL_PT repeat the unused condition in
 * their own WHERE, because an earlier count can be stale by the time the write runs.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/schema_checks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/loyalty/loyalty_statements.hpp"
#include "accounting/loyalty/loyalty_tables.hpp"
#include "accounting/loyalty/voucher_batches.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::loyalty {
namespace {

// A voucher that no bill redeemed and no void cancelled.
constexpr std::string_view unused_voucher =
    "COALESCE(CANCELLED,FALSE)=FALSE AND COALESCE(TRIM(USEDBYDOCNO),'')='' AND COALESCE(TRIM(USEDBYDOCTYPE),'')=''";

// Shared by batch_key_read and delete_whole, so a missing header and a batch without vouchers give
// the user the same message.
constexpr std::string_view batch_gone = "Voucher batch no longer exists";

// The batch's key in FROMDOCNO: a header batch's STARTNO, a plain batch's id.
Result<std::string> batch_key_read(Connection& connection, const VoucherBatchRef& batch) {
  // A plain id is not looked up here. If it has no vouchers, that shows later, when the counts in
  // edit_rows_apply or delete_whole, or the DELETE in delete_one, match nothing.
  if (!batch.header_key) return batch.plain_id;
  // Creating a batch writes its id to both STARTNO and FROMDOCNO, which is why the header's
  // STARTNO leads to its vouchers. The header key stands unquoted in the SQL, which relies on the
  // request readers admitting digits only.
  auto rows = ardenoacc_query_rows(
      connection,
      fmt::format("SELECT CAST(STARTNO AS VARCHAR(20)) AS STARTNO FROM VOUCHER_HD WHERE DOCKEY={}", *batch.header_key));
  if (!rows) return std::unexpected(rows.error());
  // A missing header and a blank STARTNO end the same way: without a key, the filter could not
  // name this batch's vouchers.
  const std::string start_no = rows->empty() ? std::string() : shared::json_text(rows->front(), "STARTNO");
  if (start_no.empty()) return fail(std::string(batch_gone));
  return start_no;
}

// Both conditions are needed to stay inside one batch. The per-voucher statements add to this
// filter, so a voucher id from another batch matches no row.
std::string batch_filter(const VoucherBatchRef& batch, const std::string& key) {
  return fmt::format("FROMDOCTYPE='{}' AND FROMDOCNO={}", batch.voucher_type(), sql_quote(key));
}

const char* sql_flag(bool flag) { return flag ? "TRUE" : "FALSE"; }

// Each requested row ends in exactly one of the two counts unless the whole edit fails: 3 rows
// with one already used give updated 2 and skipped 1.
struct EditCounts {
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;
};

// Applies the same new dates, texts, minimum and owner flag to the rows listed in the request;
// other vouchers of the batch stay as they are. A used or cancelled voucher is skipped, while an
// unknown one fails the edit. Relies on the caller's transaction to undo rows updated before such
// a failure.
Result<EditCounts> edit_rows_apply(Connection& connection, const VoucherBatchEdit& edit, const std::string& filter) {
  EditCounts counts;
  for (const Json& row : edit.rows) {
    // voucher_batch_edit_read has already required a positive id in each row, so the 0 is not
    // expected from a parsed request.
    const std::int64_t voucher_id = shared::json_int_get(&row.at("voucherId")).value_or(0);
    const std::string original_no = shared::json_field_text(row, "originalNo");
    // The id, the number and the batch must all agree, so a stale screen cannot change a different
    // voucher that happens to share one of them.
    const std::string voucher_filter = fmt::format("DOCKEY={} AND DOCNO={} AND {}", voucher_id, sql_quote(original_no),
                                                   filter);
    auto matching = ardenoacc_query(connection, fmt::format("SELECT COUNT(*) FROM SL_PT WHERE {}", voucher_filter));
    if (!matching) return std::unexpected(matching.error());
    // This count ignores whether the voucher is used, so a mismatch here means that it was removed
    // or differs from the request, which is an error and not a skip.
    if (*matching != 1) return fail(fmt::format("Voucher {} changed. Refresh and try again.", original_no));
    auto unused = ardenoacc_query(
        connection, fmt::format("SELECT COUNT(*) FROM SL_PT WHERE {} AND {}", voucher_filter, unused_voucher));
    if (!unused) return std::unexpected(unused.error());
    if (*unused == 0) {
      ++counts.skipped;
      continue;
    }
    // The UPDATE repeats the unused condition: a bill that redeemed the
    // voucher since the count leaves it as it is.
    auto changed = execute_changing(
        connection,
        fmt::format("UPDATE SL_PT SET DOCDATE=CAST({} AS DATE), FROMDOCDATE=CAST({} AS DATE), EXPIREDATE=CAST({} AS "
                    "DATE), DESCRIPTION={}, REMARK1={}, MINAMOUNT={}, USEDBYOWNERONLY={} WHERE {} AND {}",
                    sql_quote(edit.valid_from), sql_quote(edit.valid_from), sql_quote(edit.expire_date),
                    sql_quote(edit.description), sql_quote(edit.name), sql_number_text(edit.min_bill_amount),
                    sql_flag(edit.owner_only), voucher_filter, unused_voucher));
    if (!changed) return std::unexpected(changed.error());
    // No changed row means that the voucher stopped being unused after the count above, so it
    // joins the skipped ones.
    if (*changed == 1) {
      ++counts.updated;
    } else {
      ++counts.skipped;
    }
  }
  return counts;
}

// One attempt of an edit or delete: the tables made sure of, then `work`
// inside one transaction, committed only when it succeeds.
template <class Work>
Result<Json> in_voucher_transaction(const AccountingDbSettings& settings, Work&& work) {
  // Declared before the transaction, the connection is destroyed after it, so a rollback on an
  // early return still has a connection to run on.
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // Runs ahead of the transaction, so it is not part of what a failing `work` rolls back.
  if (auto ready = voucher_tables_ensure(*connection); !ready) return std::unexpected(ready.error());
  auto transaction = Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  // A failure drops the transaction, which rolls it back.
  auto reply = work(*connection);
  if (!reply) return reply;
  // A failed commit replaces the finished reply with the error, so the caller does not see success
  // for changes that were not confirmed.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return reply;
}

// Checks the new texts against the tables first, then changes the vouchers and last the header.
// The reply reports skipped vouchers as part of a success, so a partly used batch can still be
// edited.
Result<Json> update_in(Connection& connection, const VoucherBatchEdit& edit) {
  if (auto fits = ardenoacc_customer_schema_check(connection, "SL_PT", {{"DESCRIPTION", edit.description}},
                                                  {{"REMARK1", edit.name}});
      !fits) {
    return std::unexpected(fits.error());
  }
  // A header batch stores the description a second time in VOUCHER_HD, so that table's column is
  // checked too.
  if (edit.batch.header_key) {
    if (auto fits = ardenoacc_table_required(connection, "VOUCHER_HD", {{"DESCRIPTION", edit.description}}); !fits) {
      return std::unexpected(fits.error());
    }
  }
  auto key = batch_key_read(connection, edit.batch);
  if (!key) return std::unexpected(key.error());
  auto counts = edit_rows_apply(connection, edit, batch_filter(edit.batch, *key));
  if (!counts) return std::unexpected(counts.error());
  // The header follows when at least one voucher took the new values. If all were skipped, it
  // keeps its old dates and texts, in line with its vouchers; after a partial edit it shows the
  // new ones, although skipped vouchers keep theirs.
  if (counts->updated > 0 && edit.batch.header_key) {
    auto header = execute_changing(
        connection,
        fmt::format("UPDATE VOUCHER_HD SET DOCDATE=CAST({} AS DATE), EXPIREDATE=CAST({} AS DATE), DESCRIPTION={}, "
                    "MINAMOUNT={}, USEDBYOWNERONLY={} WHERE DOCKEY={}",
                    sql_quote(edit.valid_from), sql_quote(edit.expire_date), sql_quote(edit.description),
                    sql_number_text(edit.min_bill_amount), sql_flag(edit.owner_only), *edit.batch.header_key));
    if (!header) return std::unexpected(header.error());
  }
  Json reply = Json::object();
  reply["status"] = 0;
  reply["updated"] = counts->updated;
  reply["skipped"] = counts->skipped;
  reply["batchId"] = edit.edit_batch_id;
  return reply;
}

// One unused voucher; a header batch's QUANTITY follows, and its header
// goes with its last voucher.
Result<std::uint64_t> delete_one(Connection& connection, const VoucherBatchDelete& request, const std::string& filter) {
  // Needs request.voucher_id to be set, which delete_in checks before choosing this path.
  const std::string voucher_filter = fmt::format("{} AND DOCKEY={} AND DOCNO={}", filter, *request.voucher_id,
                                                 sql_quote(request.voucher_no));
  auto removed = execute_changing(connection,
                                  fmt::format("DELETE FROM SL_PT WHERE {} AND {}", voucher_filter, unused_voucher));
  if (!removed) return std::unexpected(removed.error());
  // One answer covers a redeemed, cancelled, missing or renumbered voucher, since the single
  // DELETE does not tell them apart.
  if (*removed != 1) return fail("Voucher was used, cancelled, or changed. Refresh and try again.");
  if (request.batch.header_key) {
    // Counts with the batch filter, not the voucher's, and in the same transaction, so the removed
    // voucher is already gone: a batch of 10 leaves 9 and QUANTITY becomes 9. Used and cancelled
    // vouchers count as well, and so keep the header alive.
    auto left = ardenoacc_query(connection, fmt::format("SELECT COUNT(*) FROM SL_PT WHERE {}", filter));
    if (!left) return std::unexpected(left.error());
    const std::string sql =
        *left > 0 ? fmt::format("UPDATE VOUCHER_HD SET QUANTITY={} WHERE DOCKEY={}", *left, *request.batch.header_key)
                  : fmt::format("DELETE FROM VOUCHER_HD WHERE DOCKEY={}", *request.batch.header_key);
    if (auto done = ardenoacc_execute(connection, sql); !done) return std::unexpected(done.error());
  }
  return 1;
}

// Deletes all vouchers of the batch or none. The counts ahead of the DELETE exist to give a
// precise reason for refusing; the DELETE's own conditions and the comparison after it enforce the
// rule.
Result<std::uint64_t> delete_whole(Connection& connection, const VoucherBatchDelete& request,
                                   const std::string& filter) {
  auto count = ardenoacc_query(connection, fmt::format("SELECT COUNT(*) FROM SL_PT WHERE {}", filter));
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return fail(std::string(batch_gone));
  auto used = ardenoacc_query(connection,
                              fmt::format("SELECT COUNT(*) FROM SL_PT WHERE {} AND (COALESCE(CANCELLED,FALSE)=TRUE OR "
                                          "COALESCE(TRIM(USEDBYDOCNO),'')<>'' OR COALESCE(TRIM(USEDBYDOCTYPE),'')<>'')",
                                          filter));
  if (!used) return std::unexpected(used.error());
  if (*used > 0) return fail("Cannot delete: one or more vouchers have been used or cancelled");
  // A voucher expiring today already blocks the deletion, as does one without an expiry date.
  // delete_one has no such condition.
  auto expired = ardenoacc_query(
      connection,
      fmt::format("SELECT COUNT(*) FROM SL_PT WHERE {} AND (EXPIREDATE IS NULL OR EXPIREDATE<=CURRENT_DATE)", filter));
  if (!expired) return std::unexpected(expired.error());
  if (*expired > 0) return fail("Cannot delete: one or more vouchers have reached their expiry date");
  auto removed = execute_changing(
      connection, fmt::format("DELETE FROM SL_PT WHERE {} AND {} AND EXPIREDATE>CURRENT_DATE", filter, unused_voucher));
  if (!removed) return std::unexpected(removed.error());
  // If 5 vouchers were counted and 4 removed, one changed in between. Failing here rolls the 4
  // back, which is what makes the message true.
  if (*removed != static_cast<std::uint64_t>(*count)) {
    return fail("Voucher status changed while deleting. No vouchers were removed");
  }
  if (request.batch.header_key) {
    if (auto done = ardenoacc_execute(connection,
                                      fmt::format("DELETE FROM VOUCHER_HD WHERE DOCKEY={}", *request.batch.header_key));
        !done) {
      return std::unexpected(done.error());
    }
  }
  return *removed;
}

Result<Json> delete_in(Connection& connection, const VoucherBatchDelete& request) {
  auto key = batch_key_read(connection, request.batch);
  if (!key) return std::unexpected(key.error());
  const std::string filter = batch_filter(request.batch, *key);
  // The presence of a voucher id alone decides between one voucher and the whole batch, so the
  // request reader must refuse a malformed id instead of dropping it.
  auto deleted = request.voucher_id ? delete_one(connection, request, filter)
                                    : delete_whole(connection, request, filter);
  if (!deleted) return std::unexpected(deleted.error());
  return deleted_reply(*deleted);
}

}  // namespace

// The lambda opens its own connection and transaction whenever it is called, so an attempt starts
// without leftovers from another one.
Result<Json> voucher_batch_update(const AccountingDbSettings& settings, const VoucherBatchEdit& edit) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) {
    return in_voucher_transaction(attempt, [&](Connection& connection) { return update_in(connection, edit); });
  });
}

// Parses the body before any connection is opened, so a malformed request fails without reaching
// the database.
Result<Json> voucher_batch_delete_request(const AccountingDbSettings& settings, const Json& body) {
  auto request = voucher_batch_delete_read(body);
  if (!request) return std::unexpected(request.error());
  return voucher_batch_delete(settings, *request);
}

Result<Json> voucher_batch_delete(const AccountingDbSettings& settings, const VoucherBatchDelete& request) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) {
    return in_voucher_transaction(attempt, [&](Connection& connection) { return delete_in(connection, request); });
  });
}

}  // namespace vontrel::accounting::loyalty
