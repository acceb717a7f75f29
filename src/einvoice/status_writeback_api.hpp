#pragma once
// The e-invoice status of one bill kept in step with its cash sale or sales
// credit note behind the accounting cloud API: looked up under /cashsales,
// then /salescreditnote, and then handed back (the document is ahead, or
// queryOnly), written with one PUT (the fields differ), or left alone.
// Blocking: the cloud client's requests run on the caller's thread.
#include <string_view>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/cloud_api/credentials.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

// Answers, members in this order:
//   {"ok", "skipped": true, "method": "ardenoapi"}   no e-invoice data, not queryOnly
//   {"ok", "source": "ardenoacc", "table", "method", "localUpdate"}
//   {"ok", "table", "method", "ardenoaccUpdate": true, "apiResponse"}   written
//   {"ok", "table", "method"}                         equal
//   {"ok", "missing": true, "method"}                 under neither path
// Failures are texts (the cloud client's own texts passed on unchanged).
Result<Json> einvoice_status_writeback_api(const accounting::cloud_api::ArdenoApi& api, const Json& row,
                                           const accounting::cloud_api::ArdenoApiCredentials& credentials);

// A cloud document's fields, each from the first of its alias keys present
// (exact, then ignoring ASCII case).
Json einvoice_fields_from_document(const Json& document);

// The PUT body: docno, irbm_longid, irbm_internalid, submissiontype,
// updatecount (the document's plus 1), then the status and UUID under the
// document's own spelling ("ta_status"/"ta_uuid" where it has those).
Json einvoice_fields_apply_to_document(const Json& document, const Json& fields, std::string_view docno);

}  // namespace vontrel::einvoice
