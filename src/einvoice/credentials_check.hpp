#pragma once
// POST /check_einv_credentials: asks the chosen MyInvois environment for an
// access token with the posted client id and secret, and answers whether it
// was given. Nothing is stored; the token is dropped at once.
#include <string>
#include <string_view>

#include "einvoice/myinvois_settings.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

// The reply object: {"ok": true, "message": ...} or {"ok": false, "error": ...}.
Json einvoice_credentials_check(const MyInvoisSettings& settings, const Json& body);

// The failure text as the user sees it: trimmed, and without the
// "LHDN token error:" lead (exact case) of an error reply.
std::string lhdn_token_error_text(std::string_view failure);

}  // namespace vontrel::einvoice
