#pragma once
// POST /submit_einvoice: the UBL document of one bill submitted to MyInvois,
// answered with its UUID or MyInvois's reason, and, when the request asks
// with updateArdenoAcc true, the new status written back into the
// accounting product. Every failure is an answer; blocking.
#include "accounting/access/ardenoacc_settings.hpp"
#include "einvoice/myinvois_settings.hpp"
#include "einvoice/refusal.hpp"
#include "einvoice/status_writeback.hpp"

namespace vontrel::einvoice {

EinvoiceAnswer einvoice_submit(const MyInvoisSettings& settings, const StatusWritebackServices& services,
                               const accounting::HeaderList& headers, const Json& body);

}  // namespace vontrel::einvoice
