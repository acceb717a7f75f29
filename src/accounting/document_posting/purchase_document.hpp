#pragma once
// The body of /post_pq: one purchase document, a PH_PQ header and a PH_PQDTL
// row per line, keyed from the generators the database holds for them.
//
// A document number that PH_PQ already holds (ignoring blanks around it and
// letter case) is refused. The check counts the rows of the number after
// the header is inserted, inside the posting's transaction: that
// transaction reads only committed row versions and waits for the others
// (read committed without record versions, waiting), so a second posting of
// the same number, one retried after its answer was lost included, waits
// for the first to end and then sees its header.
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::document_posting {

// The header generator (`detail` false) or the line generator (true):
// the first user generator whose name holds PH_PQ and, for the lines, DTL or
// PQD (for the header, neither). Failure: "PH_PQ generator not found" or
// the client's text.
Result<std::string> purchase_pq_generators_find(Connection& connection, bool detail);

struct PurchasePqInput {
  std::string header_generator;
  std::string line_generator;
  const Json* ph_pq = nullptr;
  std::string doc_no;
  std::vector<Json> lines;
};

// The new document key; one transaction, rolled back on any failure.
Result<std::int64_t> purchase_pq_post(Connection& connection, const ColumnCache& cache, const PurchasePqInput& input);

// {"status": "posted", "dockey"}. The alternate connection strings are tried
// only while no connection has been made.
Result<Json> purchase_pq_post_request(const AccountingDbSettings& settings, const Json& body);

}  // namespace vontrel::accounting::document_posting
