#pragma once
// POST /taxpayer_lookup: checks a TIN against an identity document, finds
// the TIN of an identity document, or reads a taxpayer from the MyInvois
// taxpayer QR code, with one GET to MyInvois after a fresh access token.
// Every failure is a reply {"ok": false, "error": message}.
#include <string>
#include <string_view>

#include "einvoice/myinvois_settings.hpp"
#include "einvoice/refusal.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

// The whole request URL (base, path and query) for the body's action, or
// the message that refuses the body. Runs before the credentials are read.
Result<std::string> taxpayer_lookup_url(std::string_view api_base, const Json& body);

// The reply of one lookup; a QR lookup's taxpayer is MyInvois's answer
// passed on as it came.
EinvoiceAnswer taxpayer_lookup(const MyInvoisSettings& settings, const Json& body);

}  // namespace vontrel::einvoice
