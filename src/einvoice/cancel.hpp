#pragma once
// POST /cancel_einvoice: one submitted document cancelled at MyInvois with a
// reason, and, when the request asks with updateArdenoAcc true, its
// cancelled status (4) and UUID written into the accounting database of the
// request's headers; the document's long id, internal id and submission
// type stay as they are there. Every failure is an answer; blocking.
#include "accounting/access/ardenoacc_settings.hpp"
#include "einvoice/myinvois_settings.hpp"
#include "einvoice/refusal.hpp"
#include "einvoice/status_writeback.hpp"

namespace vontrel::einvoice {

EinvoiceAnswer einvoice_cancel(const MyInvoisSettings& settings, const StatusWritebackServices& services,
                               const accounting::HeaderList& headers, const Json& body);

// The error text of a refused cancellation: "/error/message", else
// "message", as received when it is a text, else "Cancel failed".
std::string cancel_refusal_text(std::string reply_body);

}  // namespace vontrel::einvoice
