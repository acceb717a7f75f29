#pragma once
// The identity of one row of a cloud API list answer. The master-data and
// price tag paging sign each page with the identities of its first rows and
// stop when a signature comes back, so an endpoint that ignores the paging
// cannot keep them fetching the same page for ever.
#include <string>

#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting {

// The text of the first present key among dockey, code, docno, itemcode,
// customer, customercode, companyname (exact, then ignoring ASCII case);
// when that is empty or none is present, the row's compact JSON cut to 120
// characters. Never fails.
std::string cloud_row_identity(const Json& row);

}  // namespace vontrel::accounting::bill_posting
