#pragma once
// POST /validate_einvoice: what MyInvois made of one submitted document
// (valid, invalid, cancelled), its long id, the portal's share link and the
// readable validation errors; when the request asks with updateArdenoAcc
// true, the judged status written back for each of its bills. Every failure
// is an answer; blocking.
#include "accounting/access/ardenoacc_settings.hpp"
#include "einvoice/myinvois_settings.hpp"
#include "einvoice/refusal.hpp"
#include "einvoice/status_writeback.hpp"
#include "records/json_answer.hpp"

namespace vontrel::einvoice {

EinvoiceAnswer einvoice_validate(const MyInvoisSettings& settings, const StatusWritebackServices& services,
                                 const accounting::HeaderList& headers, const Json& body);

// The judged document reply members from MyInvois's raw document (a place
// that is absent when the reply was not JSON): irbm_status, irbm_longid, viewUrl and
// validationErrors, given the portal base and the trimmed uuid.
Json einvoice_raw_document_judged(records::JsonPlace raw, std::string_view portal_base, std::string_view uuid);

}  // namespace vontrel::einvoice
