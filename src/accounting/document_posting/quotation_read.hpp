#pragma once
// The body of /get_quotation: the SL_QT rows of a document number (trimmed,
// any case) joined with their SL_QTDTL lines, one object per line, read in
// one read-only snapshot.
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::document_posting {

// An array of row objects; each alternate connection string is tried in
// turn (a read has nothing to write twice).
Result<Json> quotation_read(const AccountingDbSettings& settings, std::string_view doc_no);

}  // namespace vontrel::accounting::document_posting
