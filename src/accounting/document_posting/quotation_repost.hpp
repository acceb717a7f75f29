#pragma once
// The guards of a quotation posted again: the document already posted for
// this quotation is found (by number or by source token) and locked, then
// updated only while the accounting side still holds what the last posting
// wrote; a cancelled, transferred, renumbered or otherwise changed document
// is refused. Everything runs inside the posting's transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::document_posting {

namespace quotation_refusal {
inline constexpr std::string_view several = "Multiple Ardeno-Account quotations have this number";
inline constexpr std::string_view other_document = "This quotation number belongs to another Ardeno-Account document";
inline constexpr std::string_view cancelled = "This Ardeno-Account quotation is cancelled and cannot be reposted";
inline constexpr std::string_view transferred =
    "This quotation has transferred details in Ardeno-Account. Reposting is not allowed.";
inline constexpr std::string_view transfers_unknown = "Cannot verify Ardeno-Account quotation detail transfers";
inline constexpr std::string_view linked_changed =
    "The linked quotation has changed in Ardeno-Account. Reposting was stopped.";
inline constexpr std::string_view different_content =
    "This quotation was already posted with different content. Reconcile it in Ardeno-Account before retrying.";
inline constexpr std::string_view changed = "The quotation was changed in Ardeno-Account. Posting was stopped.";
inline constexpr std::string_view changed_while_posting = "The Ardeno-Account quotation changed while posting";
}  // namespace quotation_refusal

struct QuotationLookupRow {
  std::int64_t dockey = 0;
  std::string docref4;
  std::string docref3;
  std::int64_t updatecount = 0;
  std::int64_t cancelled = 0;
  std::int64_t not_transferable = 0;
  std::int64_t status = 0;
};

struct QuotationExisting {
  std::optional<QuotationLookupRow> row;
  std::int64_t remote_dockey = 0;
};

// Finds and locks (WITH LOCK, until the transaction ends) the SL_QT rows of
// `doc_no` (any case) or `source_token`, then refuses as the guards say.
Result<QuotationExisting> quotation_existing_find(Connection& connection, std::string_view doc_no,
                                                  std::string_view source_token, const Json& body,
                                                  const ColumnCache& cache);

// Refuses when ST_XTRANS names the document or one of its lines, or a line
// is no longer transferable; also when the cache cannot tell.
Result<void> quotation_transfer_check(Connection& connection, const ColumnCache& cache, std::int64_t dockey);
// For a remote key the lookup did not find: refused while the document
// exists (renumbered or re-tokened), or when it was transferred.
Result<void> quotation_repost_check(Connection& connection, const ColumnCache& cache, std::int64_t remote_dockey);

struct QuotationRepostDecision {
  bool unchanged = false;
  std::int64_t dockey = 0;
  std::int64_t revision = 0;  // the stored one when unchanged, else the new one
};
Result<QuotationRepostDecision> quotation_repost_decide(const QuotationLookupRow& row, const std::string& fingerprint,
                                                        std::int64_t remote_dockey, const Json& body);

// Updates the header (columns the cache has) only while its revision and
// token are still the ones read, then deletes the document's lines.
Result<void> quotation_repost_write(Connection& connection, const ColumnCache& cache, const AccRow& header,
                                    std::int64_t dockey, std::int64_t new_revision, std::string_view source_token);

}  // namespace vontrel::accounting::document_posting
