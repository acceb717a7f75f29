#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <unordered_set>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statement_batch.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/loyalty/loyalty_tables.hpp"
#include "accounting/loyalty/point_redemption.hpp"
#include "accounting/loyalty/voucher_batches.hpp"
#include "accounting/loyalty/voucher_check.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr std::string_view voucher_batches_lock = "VOUCHER_HD";

constexpr std::array<std::string_view, 23> created_sl_pt_columns{
    "DOCKEY",      "DOCNO",       "DOCDATE",         "EXPIREDATE",  "CODE",         "COMPANYNAME",
    "DESCRIPTION", "FROMDOCTYPE", "FROMDOCNO",       "FROMDOCDATE", "FROMDOCAMT",   "POINTS",
    "REMARK1",     "REMARK2",     "REMARK3",         "CANCELLED",   "ROWVER",       "VOUCHERVALUE",
    "VALUETYPE",   "MINAMOUNT",   "USEDBYOWNERONLY", "USEDBYDOCNO", "USEDBYDOCTYPE"};

constexpr std::array<std::string_view, 16> created_voucher_hd_columns{
    "DOCKEY",      "DOCDATE",  "EXPIREDATE",      "VOUCHERTYPE",  "TYPEFOR",   "CODE",
    "COMPANYNAME", "STARTNO",  "QUANTITY",        "VOUCHERVALUE", "VALUETYPE", "REDEMPTPOINT",
    "DESCRIPTION", "RECORDBY", "USEDBYOWNERONLY", "MINAMOUNT"};

template <std::size_t N>
Result<void> columns_present(const ColumnCache& cache, std::string_view table,
                             const std::array<std::string_view, N>& columns) {
  auto entry = cache.find(std::string(table));
  if (entry == cache.end()) return fail(fmt::format("Ardeno Account {} table is missing", table));
  for (std::string_view column : columns) {
    if (!entry->second.columns.contains(std::string(column))) {
      return fail(fmt::format("Ardeno Account {}.{} column is missing", table, column));
    }
  }
  return {};
}

AccRow voucher_row(const NewVoucherBatch& batch, const std::string& number) {
  return {
      {"DOCKEY", AccValue::GenId("SL_PT")},
      {"DOCNO", AccValue::Text(number)},
      {"DOCDATE", AccValue::Date(batch.valid_from)},
      {"EXPIREDATE", AccValue::Date(batch.expire_date)},
      {"CODE", AccValue::Text(batch.member_code)},
      {"COMPANYNAME", AccValue::Text(batch.member_name)},
      {"DESCRIPTION", AccValue::Text(batch.description)},
      {"FROMDOCTYPE", AccValue::Text("GN")},
      {"FROMDOCNO", AccValue::Text(batch.batch_id)},
      {"FROMDOCDATE", AccValue::Date(batch.valid_from)},
      {"FROMDOCAMT", AccValue::Float(0)},
      {"POINTS", AccValue::Float(batch.points ? -batch.redeem_points : 0)},
      {"REMARK1", AccValue::Text(batch.name)},
      {"REMARK2", AccValue::Text(batch.created_by)},
      {"REMARK3", AccValue::Text(batch.points ? "POINTS" : "FREE")},
      {"CANCELLED", AccValue::Bool(false)},
      {"ROWVER", AccValue::Int(0)},
      {"VOUCHERVALUE", AccValue::Float(batch.value)},
      {"VALUETYPE", AccValue::Int(batch.percentage ? 2 : 1)},
      {"MINAMOUNT", AccValue::Float(batch.min_bill_amount)},
      {"USEDBYOWNERONLY", AccValue::Bool(batch.owner_only)},
  };
}

AccRow header_row(const NewVoucherBatch& batch, std::int64_t key) {
  return {
      {"DOCKEY", AccValue::Int(key)},
      {"DOCDATE", AccValue::Date(batch.valid_from)},
      {"EXPIREDATE", AccValue::Date(batch.expire_date)},
      {"VOUCHERTYPE", AccValue::Int(batch.points ? 2 : 1)},
      {"TYPEFOR", AccValue::Int(batch.for_one ? 2 : 1)},
      {"CODE", AccValue::Text(batch.member_code)},
      {"COMPANYNAME", AccValue::Text(batch.member_name)},
      {"STARTNO", AccValue::Text(batch.batch_id)},
      {"QUANTITY", AccValue::Int(static_cast<std::int64_t>(batch.numbers.size()))},
      {"VOUCHERVALUE", AccValue::Float(batch.value)},
      {"VALUETYPE", AccValue::Int(batch.percentage ? 2 : 1)},
      {"REDEMPTPOINT", AccValue::Float(batch.redeem_points)},
      {"DESCRIPTION", AccValue::Text(batch.description)},
      {"RECORDBY", AccValue::Text(std::string(shared::utf8_prefix(batch.created_by, 10)))},
      {"USEDBYOWNERONLY", AccValue::Bool(batch.owner_only)},
      {"MINAMOUNT", AccValue::Float(batch.min_bill_amount)},
  };
}

// Numbers read back in one statement: the list's rows are counted out by
// recursion, which the server stops at a depth of 1,024.
constexpr std::size_t numbers_per_read = 1000;

// The stored numbers (upper case, without blanks) equal to one of `wanted`
// (upper case, no blanks inside). SL_PT has no index on that expression,
// and the server compares an IN list's literals one by one on every row:
// 1,000 of them over 100,000 stored vouchers take most of a minute. Joined
// to the list instead, the table is read once and matched through a hash,
// and only equal numbers come back, however many are stored. The list
// travels as one literal of fixed-width entries.
Result<std::unordered_set<std::string>> stored_numbers_among(Connection& connection,
                                                             std::span<const std::string> wanted) {
  std::unordered_set<std::string> stored;
  for (std::size_t first = 0; first < wanted.size(); first += numbers_per_read) {
    const std::span<const std::string> chunk = wanted.subspan(first, std::min(numbers_per_read, wanted.size() - first));
    std::size_t width = 1;
    for (const std::string& number : chunk) width = std::max(width, number.size());
    std::string entries;
    entries.reserve(chunk.size() * width);
    for (const std::string& number : chunk) {
      entries += number;
      entries.append(width - number.size(), ' ');
    }
    auto rows = ardenoacc_query_rows(
        connection,
        fmt::format("WITH RECURSIVE WANTED (I) AS (SELECT 0 FROM RDB$DATABASE UNION ALL SELECT I + 1 FROM WANTED "
                    "WHERE I < {0}) SELECT UPPER(TRIM(P.DOCNO)) AS STORED_NO FROM SL_PT P JOIN WANTED W ON "
                    "UPPER(TRIM(P.DOCNO)) = TRIM(SUBSTRING({1} FROM W.I * {2} + 1 FOR {2}))",
                    chunk.size() - 1, sql_quote(entries), width));
    if (!rows) return std::unexpected(rows.error());
    for (const Json& row : *rows) stored.insert(shared::json_text(row, "STORED_NO"));
  }
  return stored;
}

// The first of the numbers (in request order) that SL_PT holds already,
// compared in upper case without blanks, refuses the batch.
Result<void> numbers_not_stored(Connection& connection, const std::vector<std::string>& numbers) {
  std::vector<std::string> wanted;
  wanted.reserve(numbers.size());
  for (const std::string& number : numbers) wanted.push_back(shared::ascii_upper(number));
  auto stored = stored_numbers_among(connection, wanted);
  if (!stored) return std::unexpected(stored.error());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (stored->contains(wanted[i])) {
      return fail(
          fmt::format("Voucher number {} already exists in Ardeno Account. Generate a new preview.", numbers[i]));
    }
  }
  return {};
}

// The member's balance must cover every voucher of the batch. The member
// lock holds until the transaction ends, so no redemption by the same
// member decides on this balance meanwhile.
Result<void> points_debit_check(Connection& connection, const NewVoucherBatch& batch) {
  if (auto locked = member_row_lock_conn(connection, batch.member_code); !locked) return locked;
  auto needed = redemption_points_total(batch.redeem_points, batch.numbers.size());
  if (!needed) return std::unexpected(needed.error());
  auto balance = member_point_balance_read(connection, batch.member_code);
  if (!balance) return std::unexpected(balance.error());
  return member_points_sufficient(*balance, *needed);
}

// The batch's SL_PT rows, in request order, each taking its key from the
// generator inside its INSERT. They travel as blocks of many rows, each
// under a savepoint: a block that fails is undone and its rows run one by
// one, so the failure names the row that caused it.
constexpr std::string_view vouchers_savepoint = "VONTREL_VOUCHER_BATCH";

Result<void> vouchers_insert(Transaction& transaction, const ColumnCache& cache, const NewVoucherBatch& batch) {
  PostingStatementBatch writes(transaction, true, vouchers_savepoint);
  for (const std::string& number : batch.numbers) {
    if (auto queued = ardenoacc_insert_batch(writes, cache, "SL_PT", voucher_row(batch, number)); !queued) {
      return queued;
    }
  }
  return writes.finish();
}

// A save lost to a circle of waits runs again at most this often in all.
constexpr int deadlock_rounds = 5;

Result<Json> create_attempt(const AccountingDbSettings& settings, const NewVoucherBatch& batch) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  if (auto ready = voucher_tables_ensure(*connection); !ready) return std::unexpected(ready.error());
  auto cache = ardenoacc_table_columns(*connection, {"SL_PT", "VOUCHER_HD"});
  if (!cache) return std::unexpected(cache.error());
  if (!cache->contains("SL_PT")) return fail("Ardeno Account SL_PT table is missing");
  if (!cache->contains("VOUCHER_HD")) return fail("Ardeno Account VOUCHER_HD table is missing");
  if (auto present = columns_present(*cache, "SL_PT", created_sl_pt_columns); !present) {
    return std::unexpected(present.error());
  }
  if (auto present = columns_present(*cache, "VOUCHER_HD", created_voucher_hd_columns); !present) {
    return std::unexpected(present.error());
  }

  const std::array lock_names{std::string(voucher_batches_lock)};
  if (auto ready = own_locks_prepare_named(*connection, lock_names); !ready) return std::unexpected(ready.error());
  TransactionOptions record_version;
  record_version.isolation = TransactionOptions::Isolation::read_committed_record_version;
  auto transaction = Transaction::begin(*connection, record_version);
  if (!transaction) return std::unexpected(transaction.error());
  // Every failure below drops the transaction, which rolls it back.
  // Batch saves follow each other across counters, whatever their ids: the
  // checks of the batch id and the numbers below then see every batch
  // committed before, so no number is stored twice. Taken before the
  // member's lock, which bill postings take without this one.
  if (auto locked = own_locks_take(*connection, lock_names, OwnLockStatement::update_or_insert); !locked)
    return std::unexpected(locked.error());
  if (batch.points && batch.for_one) {
    if (auto covered = points_debit_check(*connection, batch); !covered) return std::unexpected(covered.error());
  }
  auto saved = ardenoacc_query(
      *connection, fmt::format("SELECT COUNT(*) FROM VOUCHER_HD WHERE STARTNO={}", sql_quote(batch.batch_id)));
  if (!saved) return std::unexpected(saved.error());
  if (*saved > 0) return fail("This voucher batch was already saved");
  if (auto fresh = numbers_not_stored(*connection, batch.numbers); !fresh) return std::unexpected(fresh.error());
  if (auto written = vouchers_insert(*transaction, *cache, batch); !written) return std::unexpected(written.error());
  auto header_key = ardenoacc_gen_id(*connection, "VOUCHER_HD", 1);
  if (!header_key) return std::unexpected(header_key.error());
  if (auto inserted = ardenoacc_insert(*connection, *cache, "VOUCHER_HD", header_row(batch, *header_key)); !inserted) {
    return std::unexpected(inserted.error());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  Json reply = Json::object();
  reply["status"] = 0;
  reply["batchId"] = fmt::format("HD-{}", *header_key);
  reply["saved"] = batch.numbers.size();
  return reply;
}

}  // namespace

Result<Json> vouchers_save(const AccountingDbSettings& settings, const Json& body, KeyedLocks& batch_locks) {
  if (voucher_save_is_edit(body)) {
    auto edit = voucher_batch_edit_read(body);
    if (!edit) return std::unexpected(edit.error());
    return voucher_batch_update(settings, *edit);
  }
  auto batch = new_voucher_batch_read(body);
  if (!batch) return std::unexpected(batch.error());
  return voucher_batch_create(settings, *batch, batch_locks);
}

Result<Json> voucher_batch_create(const AccountingDbSettings& settings, const NewVoucherBatch& batch,
                                  KeyedLocks& batch_locks) {
  const KeyedLocks::Hold held = batch_locks.hold(batch.batch_id);
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) {
    // Saves of several counters that meet in a circle of waits lose one
    // transaction to the database, which rolls it back: that save starts
    // again and then waits its turn behind the others.
    Result<Json> saved = create_attempt(attempt, batch);
    for (int round = 1; round < deadlock_rounds && !saved && concurrent_deadlock(saved.error()); ++round)
      saved = create_attempt(attempt, batch);
    return saved;
  });
}

}  // namespace vontrel::accounting::loyalty
