/*
 * Decides what happens when a quotation is posted again, and applies the update. The lookup locks
 * the matching row and runs the refusals; its result goes to the decision, which compares
 * fingerprint and revision, and the write then replaces the header and clears the lines. These
 * steps must share one transaction, because the lock taken by the lookup protects the later ones.
 * An empty lookup result means there is no document to update.
 */
#include "accounting/document_posting/quotation_repost.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "accounting/access/statements.hpp"
#include "accounting/document_posting/quotation_fingerprint.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::document_posting {
namespace {

// Accepts an integer, a floating value or text, so the result doesn't depend on the type the
// driver reports for an expression. Null or unreadable text becomes 0.
std::int64_t lookup_integer(const ColumnValue& value) {
  if (const std::int64_t* integer = value.integer()) return *integer;
  if (const double* floating = value.floating()) return static_cast<std::int64_t>(*floating);
  if (const std::string* text = value.text()) return shared::parse_i64_text(shared::trim(*text)).value_or(0);
  return 0;
}

std::string lookup_text(const ColumnValue& value) {
  if (const std::string* text = value.text()) return *text;
  return "";
}

bool cache_holds(const ColumnCache& cache, const char* table, const char* column) {
  const auto found = cache.find(table);
  return found != cache.end() && found->second.columns.count(column) > 0;
}

// Keeps a missing key apart from a zero, so each caller picks its own default: 0 for no linked
// document, -1 for no known revision.
std::optional<std::int64_t> body_integer(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return std::nullopt;
  return shared::json_int_parse(&body.at(key));
}

}  // namespace

Result<QuotationExisting> quotation_existing_find(Connection& connection, std::string_view doc_no,
                                                  std::string_view source_token, const Json& body,
                                                  const ColumnCache& cache) {
  // Matching by number or token also finds a document that was renumbered, or whose token was
  // replaced. The CASE expressions turn a null flag into 0, so null counts as neither cancelled
  // nor closed.
  const std::string sql = fmt::format(
      "SELECT DOCKEY,COALESCE(DOCREF4,''),COALESCE(DOCREF3,''),COALESCE(UPDATECOUNT,0),CASE WHEN CANCELLED=TRUE THEN "
      "1 ELSE 0 END,CASE WHEN TRANSFERABLE=FALSE THEN 1 ELSE 0 END,COALESCE(STATUS,0) FROM SL_QT WHERE "
      "UPPER(DOCNO)=UPPER({}) OR DOCREF4={} WITH LOCK",
      sql_quote(doc_no), sql_quote(source_token));
  auto rows = connection.query(sql);
  if (!rows) return std::unexpected(rows.error());
  QuotationExisting existing;
  existing.remote_dockey = body_integer(body, "remoteDockey").value_or(0);
  if (rows->size() > 1) return fail(std::string(quotation_refusal::several));
  if (rows->empty()) {
    // With no match, a key the client remembers is still checked, or a renumbered and re-tokened
    // document would be posted a second time.
    if (existing.remote_dockey != 0) {
      if (auto checked = quotation_repost_check(connection, cache, existing.remote_dockey); !checked)
        return std::unexpected(checked.error());
    }
    return existing;
  }
  const Row& found = rows->front();
  if (found.size() < 7) return fail("error: the quotation lookup answered too few columns");
  QuotationLookupRow row{lookup_integer(found[0].value), lookup_text(found[1].value),    lookup_text(found[2].value),
                         lookup_integer(found[3].value), lookup_integer(found[4].value), lookup_integer(found[5].value),
                         lookup_integer(found[6].value)};
  // Comes before the state checks, so a foreign document with the same number is reported as such
  // even when it is cancelled.
  if (shared::trim(row.docref4) != source_token) return fail(std::string(quotation_refusal::other_document));
  if (existing.remote_dockey != 0 && existing.remote_dockey != row.dockey) {
    if (auto checked = quotation_repost_check(connection, cache, existing.remote_dockey); !checked)
      return std::unexpected(checked.error());
  }
  if (row.cancelled == 1) return fail(std::string(quotation_refusal::cancelled));
  if (row.not_transferable == 1 || row.status != 0) return fail(std::string(quotation_refusal::transferred));
  if (auto checked = quotation_transfer_check(connection, cache, row.dockey); !checked)
    return std::unexpected(checked.error());
  existing.row = std::move(row);
  return existing;
}

Result<void> quotation_transfer_check(Connection& connection, const ColumnCache& cache, std::int64_t dockey) {
  // Missing columns mean a refusal, not a pass: without them a transferred document would look
  // untouched.
  if (!cache_holds(cache, "ST_XTRANS", "FROMDOCTYPE") || !cache_holds(cache, "ST_XTRANS", "FROMDOCKEY") ||
      !cache_holds(cache, "SL_QTDTL", "DOCKEY") || !cache_holds(cache, "SL_QTDTL", "TRANSFERABLE"))
    return fail(std::string(quotation_refusal::transfers_unknown));
  // Catches transfers recorded against a line key only; without both key columns the check rests
  // on the document key.
  const std::string line_clause =
      cache_holds(cache, "ST_XTRANS", "FROMDTLKEY") && cache_holds(cache, "SL_QTDTL", "DTLKEY")
          ? fmt::format(" OR FROMDTLKEY IN (SELECT DTLKEY FROM SL_QTDTL WHERE DOCKEY={})", dockey)
          : std::string();
  auto transfers = ardenoacc_query(
      connection,
      fmt::format("SELECT COUNT(*) FROM ST_XTRANS WHERE FROMDOCTYPE='QT' AND (FROMDOCKEY={}{})", dockey, line_clause));
  if (!transfers) return std::unexpected(transfers.error());
  if (*transfers >= 1) return fail(std::string(quotation_refusal::transferred));
  auto closed_lines = ardenoacc_query(
      connection, fmt::format("SELECT COUNT(*) FROM SL_QTDTL WHERE DOCKEY={} AND TRANSFERABLE=FALSE", dockey));
  if (!closed_lines) return std::unexpected(closed_lines.error());
  if (*closed_lines >= 1) return fail(std::string(quotation_refusal::transferred));
  return {};
}

Result<void> quotation_repost_check(Connection& connection, const ColumnCache& cache, std::int64_t remote_dockey) {
  auto still_there = ardenoacc_query(connection,
                                     fmt::format("SELECT COUNT(*) FROM SL_QT WHERE DOCKEY={}", remote_dockey));
  if (!still_there) return std::unexpected(still_there.error());
  if (*still_there > 0) return fail(std::string(quotation_refusal::linked_changed));
  // The document is gone, but transfer rows may still name its key.
  return quotation_transfer_check(connection, cache, remote_dockey);
}

Result<QuotationRepostDecision> quotation_repost_decide(const QuotationLookupRow& row, const std::string& fingerprint,
                                                        std::int64_t remote_dockey, const Json& body) {
  QuotationRepostDecision decision{false, row.dockey, row.updatecount};
  // Tested before the client's key and revision, so a retry after a lost answer succeeds without
  // them. The stored revision is part of the match: DOCREF3 ending in ":0" no longer matches once
  // UPDATECOUNT is 1, even with the same fingerprint.
  if (text_matches_formatted(row.docref3, fingerprint, row.updatecount)) {
    decision.unchanged = true;
    return decision;
  }
  if (remote_dockey == 0) return fail(std::string(quotation_refusal::different_content));
  // With revision 0 stored, a request naming 0 goes on to revision 1; one naming 4, or none, is
  // refused.
  if (body_integer(body, "remoteUpdateCount").value_or(-1) != row.updatecount)
    return fail(std::string(quotation_refusal::changed));
  decision.revision = row.updatecount + 1;
  return decision;
}

Result<void> quotation_repost_write(Connection& connection, const ColumnCache& cache, const AccRow& header,
                                    std::int64_t dockey, std::int64_t new_revision, std::string_view source_token) {
  const auto table = cache.find("SL_QT");
  if (table == cache.end()) return fail("Ardeno-Account table SL_QT is unavailable.");
  std::vector<std::string> assignments;
  for (const auto& [column, value] : header) {
    // Columns this database lacks are skipped silently. Nothing here adds UPDATECOUNT or DOCREF3,
    // so the header must carry the new values itself.
    if (!table->second.columns.count(column)) continue;
    auto literal = ardenoacc_column_text_fit(table->second, "SL_QT", column, value);
    if (!literal) return std::unexpected(literal.error());
    assignments.push_back(fmt::format("{}={}", column, *literal));
  }
  // The condition uses the revision before this posting: writing revision 1 requires a stored 0,
  // with null counted as 0.
  const std::string update = fmt::format(
      "UPDATE SL_QT SET {} WHERE DOCKEY={} AND COALESCE(UPDATECOUNT,0)={} AND DOCREF4={}", fmt::join(assignments, ","),
      dockey, new_revision - 1, sql_quote(source_token));
  auto changed = connection.execute(update);
  if (!changed) return fail(fmt::format("{} | SQL: {}", changed.error().message, update));
  // No changed row means the revision or token no longer matches. Stopping here leaves the lines
  // in place, which is why the delete comes last.
  if (*changed != 1) return fail(std::string(quotation_refusal::changed_while_posting));
  return ardenoacc_execute(connection, fmt::format("DELETE FROM SL_QTDTL WHERE DOCKEY={}", dockey));
}

}  // namespace vontrel::accounting::document_posting
