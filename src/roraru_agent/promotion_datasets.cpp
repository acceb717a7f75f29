/*
 * Turns a received promotion payload into the full contents of one header table and one detail
 * table, and reads the same two tables back as a snapshot. An apply has three stages:
 * promotion_tables walks the payload once and notes where the rows lie, check_promotion_tables
 * tests shape, size, keys and links, and apply_promotion_tables reconciles headers and then
 * details in one frame. The stages share a PromotionTables, whose row lists may be used only after
 * the check has passed. What differs between families comes in through the PromotionFamily
 * argument, so the named entry points just pick a constant.
 */
#include "roraru_agent/promotion_datasets.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "roraru_agent/apply_frame.hpp"
#include "roraru_agent/counter_db.hpp"
#include "roraru_agent/table_reconcile.hpp"
#include "shared/json_value_text.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Holds for each table by itself: 10,000 headers with 10,000 details pass, 10,001 of either fail.
constexpr std::size_t most_promotion_rows = 10'000;

// A JSON integer within the signed 64-bit range; 5.0 and "5" are none.
std::optional<std::int64_t> promotion_integer(const Json* member) {
  if (member == nullptr || !member->is_number_integer()) return std::nullopt;
  // nlohmann::json also counts unsigned values as integers, so they reach this point.
  // 9223372036854775808 is one above INT64_MAX and would turn negative in the cast, hence the
  // comparison first.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return member->get<std::int64_t>();
}

// A missing member, a non-integer, 0 and -3 all give none, so the caller has one message for them.
// Links don't come through here: a link of 0 is a readable integer that then matches no header,
// which is a different error.
std::optional<std::int64_t> promotion_key(const Json& row, std::string_view name) {
  auto key = promotion_integer(shared::find_member(row, name));
  if (!key || *key < 1) return std::nullopt;
  return key;
}

// The payload's two tables as the apply sees them, read from the received
// text; each row stays where it lies.
struct PromotionTables {
  // Kept apart from the count so that a null or missing "tables" gets its own message.
  bool tables_object = false;
  std::size_t table_count = 0;
  std::optional<std::vector<ReconcileRow>> headers;  // none: missing or not an array
  std::optional<std::vector<ReconcileRow>> details;
};

// One pass over the tables object: its tables counted by name, and each of
// the two taken with its last value, as the value read whole holds them.
PromotionTables promotion_tables(const PromotionFamily& family, records::JsonPlace payload) {
  PromotionTables sent;
  const records::JsonPlace tables = payload["tables"];
  // The defaults left by this return are enough, since the check stops at tables_object before it
  // looks at the rest.
  if (!tables.is_object()) return sent;
  sent.tables_object = true;
  std::set<std::string> names;
  records::JsonPlace headers;
  records::JsonPlace details;
  for (const records::JsonMember& member : tables.members()) {
    // A table sent twice overwrites its earlier place while the set holds its name once: detail,
    // header, detail counts as 2 tables, and the second detail array is the one used.
    if (member.key == family.header_table) headers = member.value;
    if (member.key == family.detail_table) details = member.value;
    names.insert(member.key);
  }
  sent.table_count = names.size();
  sent.headers = sent_rows(headers);
  sent.details = sent_rows(details);
  return sent;
}

// The keys and links are read member by member, so a row sent as text is
// read only as far as its keys.
Result<void> check_promotion_tables(const PromotionFamily& family, const PromotionTables& sent) {
  if (!sent.tables_object) return fail(fmt::format("Roraru {} payload does not include tables", family.word));
  // Counted before the two presence tests, so a header table alone is reported under this message
  // too. A misspelled detail table beside the right header table makes 2 and is caught below as
  // missing.
  if (sent.table_count != 2) return fail(fmt::format("Roraru {} has extra tables", family.word));
  if (!sent.headers) return fail(fmt::format("Roraru {} is missing periods", family.word));
  if (!sent.details) return fail(fmt::format("Roraru {} is missing details", family.word));
  // Tested before the loops, so an oversized payload is refused without reading its rows.
  if (sent.headers->size() > most_promotion_rows || sent.details->size() > most_promotion_rows) {
    return fail(fmt::format("Roraru {} is too large", family.word));
  }
  // Reused by each row. The reference returned for a row may point into it, so the key and link
  // are taken before the next row is read.
  Json scratch;
  std::set<std::int64_t> header_keys;
  for (const ReconcileRow& row : *sent.headers) {
    const Json& header = reconcile_row_members(row, scratch,
                                               [&](std::string_view name) { return name == family.header_key; });
    auto key = promotion_key(header, family.header_key);
    if (!key) return fail(fmt::format("{} has an invalid ID", family.header_word));
    if (!header_keys.insert(*key).second) return fail(fmt::format("{} IDs are duplicated", family.header_word));
  }
  // A set of its own, because the two tables number their rows separately: header 5 and detail 5
  // may stand together.
  std::set<std::int64_t> detail_keys;
  for (const ReconcileRow& row : *sent.details) {
    const Json& detail = reconcile_row_members(
        row, scratch, [&](std::string_view name) { return name == family.detail_key || name == family.detail_link; });
    auto key = promotion_key(detail, family.detail_key);
    if (!key) return fail(fmt::format("{} has an invalid ID", family.detail_word));
    auto link = promotion_integer(shared::find_member(detail, family.detail_link));
    if (!link) return fail(fmt::format("{} has no period", family.detail_word));
    // Needs the complete set of header keys, which is why the headers are read first whatever
    // their order in the payload. With headers 7 and 9, a link of 8 fails here; so does a second
    // detail 1.
    if (!header_keys.contains(*link) || !detail_keys.insert(*key).second) {
      return fail(fmt::format("{} is duplicated or has no period", family.detail_word));
    }
  }
  return {};
}

Result<void> apply_promotion_tables(const PromotionFamily& family, const PromotionTables& sent, std::int64_t revision,
                                    std::string_view checksum) {
  // Comes before the frame, so a malformed payload is refused even if its revision was already
  // applied. The dereferences of headers and details below depend on it.
  if (auto checked = check_promotion_tables(family, sent); !checked) return checked;
  const DatasetFrame frame{family.dataset, family.word, ChecksumRule::strict};
  return apply_in_frame(frame, revision, checksum, [&](localdb::Connection& db) -> Result<void> {
    // SQLite then checks foreign keys at commit and drops the setting when the transaction ends,
    // so it has to be set anew in each one. Headers are reconciled first: when header 1 goes away,
    // its old detail 1 still names it until the second reconcile has run.
    if (auto deferred = db.exec("PRAGMA defer_foreign_keys=ON"); !deferred) {
      return fail(fmt::format("defer {} foreign keys: {}", family.word, deferred.error().message));
    }
    if (auto done = reconcile_roraru_rows(db, family.header_table, *sent.headers, family.header_key); !done) {
      return done;
    }
    return reconcile_roraru_rows(db, family.detail_table, *sent.details, family.detail_key);
  });
}

}  // namespace

Result<void> apply_promotion_dataset(const PromotionFamily& family, records::JsonPlace payload, std::int64_t revision,
                                     std::string_view checksum) {
  // The temporary lives until the call returns. Its rows still lie in the payload's text, which
  // therefore has to outlive the apply.
  return apply_promotion_tables(family, promotion_tables(family, payload), revision, checksum);
}

Result<void> apply_buy1free1_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum) {
  return apply_promotion_dataset(buy1free1_family, payload, revision, checksum);
}

Result<void> apply_mixnmatch_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum) {
  return apply_promotion_dataset(mixnmatch_family, payload, revision, checksum);
}

Result<void> apply_stock_group_disc_dataset(records::JsonPlace payload, std::int64_t revision,
                                            std::string_view checksum) {
  return apply_promotion_dataset(stock_group_disc_family, payload, revision, checksum);
}

Result<Json> read_promotion_snapshot(const PromotionFamily& family) {
  auto db = open_counter_db_for(family.word, CounterDbMode::read_only);
  if (!db) return std::unexpected(db.error());
  Json tables = Json::object();
  // Json keeps the order of insertion, so this list sets the order of the tables in the snapshot.
  // If either read fails, the error is returned and nothing of the other table.
  for (std::string_view table : {family.header_table, family.detail_table}) {
    auto rows = read_table_rows(*db, table);
    if (!rows) return std::unexpected(rows.error());
    tables[std::string(table)] = std::move(*rows);
  }
  return tables;
}

// Without parameters, so that their addresses fit the reader column of the upload table in
// roraru_messages.cpp.
Result<Json> read_buy1free1_snapshot() { return read_promotion_snapshot(buy1free1_family); }
Result<Json> read_mixnmatch_snapshot() { return read_promotion_snapshot(mixnmatch_family); }
Result<Json> read_stock_group_disc_snapshot() { return read_promotion_snapshot(stock_group_disc_family); }

}  // namespace vontrel::roraru_agent
