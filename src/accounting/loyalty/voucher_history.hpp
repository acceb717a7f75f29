#pragma once
// The voucher history (/voucher_history): the batches that were issued,
// page by page or whole, and the vouchers of one batch. It only reads,
// apart from the table set-up every voucher batch feature runs first.
//
// Entries: plain batches (SL_PT rows of FROMDOCTYPE 'VC' grouped by their
// FROMDOCNO), header batches ("HD-" and the VOUCHER_HD key) and single
// vouchers ("PT-" and the SL_PT key) outside both and outside the free QR
// vouchers.
#include <cstdint>
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

inline constexpr std::uint64_t voucher_history_page_size = 100;

// `batch_id` is the request's trimmed "batchId": "PT-{key}", "HD-{key}", a
// plain batch id, or empty for the list (a page when the body has "limit").
// Each attempt of the connection fallback opens its own connection, makes
// the voucher tables ready and runs the checks; any failure in it, a check's
// included, moves on to the next alternate connection string.
Result<Json> voucher_history_list(const AccountingDbSettings& settings, const std::string& batch_id, const Json& body);

// One page of 100 entries from `offset`, with one more to tell whether a
// further page exists. The filter is trimmed and goes in as a quoted
// literal, matched with CONTAINING.
Result<std::string> voucher_history_query(bool header_table_present, std::uint64_t offset, const std::string& filter);

}  // namespace vontrel::accounting::loyalty
