#pragma once
// The open accounting connection of a bill posting with the caches kept
// beside it, and the document codes, tables and descriptions of a cash sale
// or a sales return.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// Both caches live exactly as long as the connection: across the bills of a
// posting batch, or for one bill. Used by one posting at a time (a batch's
// connection is held under the batch's lock).
struct PostingConnection {
  AccountingDbSettings settings;
  Connection connection;
  // Item code to its sales account, filled by the sales account lookup.
  std::unordered_map<std::string, std::string> sales_account_cache;
  // Loaded on first need and kept from then on.
  std::optional<ColumnCache> column_cache;
  // The rows of the posting's lock families were put in place on this
  // connection.
  bool posting_locks_ready = false;
  // The posting record's table was found or created on this connection.
  bool posting_record_ready = false;
};

// Failure: the connect failure "{} [{}]".
Result<PostingConnection> posting_connection_open(const AccountingDbSettings& settings);

struct BillDocumentSet {
  std::string_view document_type;
  std::string_view receivable_document_type;
  std::string_view cash_book_document_type;
  std::string_view payment_document_type;
  std::string_view header_table;
  std::string_view detail_table;
  std::string_view receivable_table;
  std::string_view receivable_detail_table;
  std::string_view payment_table;
  std::string_view document_description;
  std::string_view payment_description;
};

// The sales return set for an amount below 0.0; the cash sale set for
// anything else, negative zero and NaN included.
const BillDocumentSet& bill_document_set_for(double bill_amount);

}  // namespace vontrel::accounting::bill_posting
