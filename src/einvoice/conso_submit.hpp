#pragma once
// POST /submit_conso_einvoice: bills below RM10,000 submitted together as one
// consolidated document of at most 307,200 bytes, answered with its UUID and
// document number or MyInvois's reason; when the request asks with
// updateArdenoAcc true, every bill's status written back as part of it.
// Every failure is an answer; blocking.
#include <cstddef>

#include "accounting/access/ardenoacc_settings.hpp"
#include "einvoice/myinvois_settings.hpp"
#include "einvoice/refusal.hpp"
#include "einvoice/status_writeback.hpp"

namespace vontrel::einvoice {

// The largest consolidated document MyInvois takes, in UTF-8 bytes.
inline constexpr std::size_t conso_document_limit = 307'200;

EinvoiceAnswer einvoice_conso_submit(const MyInvoisSettings& settings, const StatusWritebackServices& services,
                                     const accounting::HeaderList& headers, const Json& body);

// The request's docno when it is not empty, else "CONSO-{from}-{to}" with
// the dates' dashes removed; without the characters the document's XML
// cannot hold, so that the submission, the reply and the bills' status rows
// name the document by the number it shows.
std::string conso_document_number(const Json& body);

}  // namespace vontrel::einvoice
