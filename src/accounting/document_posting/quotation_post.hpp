#pragma once
// The body of /post_qt: a point-of-sale quotation checked, then written as
// one SL_QT document with its SL_QTDTL lines in one transaction: a new
// document, an unchanged re-post answered without writing, or a guarded
// update of the document the last posting wrote (revision plus 1, lines
// rebuilt). Only the request's own settings are used: no alternate
// connection string is tried.
#include <cstdint>
#include <string>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::document_posting {

// The request's checks, before any connection: the first refusal's text.
Result<void> quotation_request_check(const Json& body);

// The header generator (SL_QT) or the line generator (SL_QTDTL): the name
// itself, else the first user generator holding SL_QT and (for the lines)
// DTL, or (for the header) not. Failure: "{} generator not found".
Result<std::string> quotation_generator_find(Connection& connection, bool lines);

struct QuotationPostInput {
  std::string doc_no;        // trimmed
  std::string source_token;  // trimmed
  const Json* body = nullptr;
  const ColumnCache* cache = nullptr;
  std::string header_generator;
  std::string line_generator;
};

struct QuotationPosted {
  std::int64_t dockey = 0;
  std::int64_t updatecount = 0;
};

Result<QuotationPosted> quotation_post(Connection& connection, const QuotationPostInput& input);

// {"status": "posted", "dockey", "updatecount"}.
Result<Json> quotation_post_validate(const AccountingDbSettings& settings, const Json& body);

}  // namespace vontrel::accounting::document_posting
