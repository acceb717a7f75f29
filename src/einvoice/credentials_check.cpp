#include "einvoice/credentials_check.hpp"

#include <nlohmann/json.hpp>

#include "einvoice/myinvois_client.hpp"
#include "einvoice/refusal.hpp"
#include "shared/json_fields.hpp"
#include "shared/white_space.hpp"

namespace vontrel::einvoice {
std::string lhdn_token_error_text(std::string_view failure) {
  constexpr std::string_view lead = "LHDN token error:";
  std::string_view text = shared::trim(failure);
  if (text.starts_with(lead)) text = shared::trim(text.substr(lead.size()));
  return std::string(text);
}

Json einvoice_credentials_check(const MyInvoisSettings& settings, const Json& body) {
  const std::string client_id = shared::json_text_field(body, "irbmClientId");
  const std::string client_secret = shared::json_text_field(body, "irbmClientSecret");
  const std::string mode = shared::json_text_field(body, "einvoiceMode");
  if (shared::trim(client_id).empty()) return einvoice_refusal("Please fill in Client ID.");
  if (shared::trim(client_secret).empty()) return einvoice_refusal("Please fill in Client Secret.");

  const MyInvoisEnvironment environment = myinvois_environment(settings.hosts, mode);
  MyInvoisSettings check_settings = settings;
  check_settings.timeouts.access_token = settings.timeouts.credentials_check;
  auto token = lhdn_token_get(check_settings, environment.api_base, client_id, client_secret);
  if (!token) return einvoice_refusal("Invalid Client ID or Client Secret: " + lhdn_token_error_text(token.error()));
  return Json{{"ok", true}, {"message", "This IRBM Client ID is Authorised."}};
}

}  // namespace vontrel::einvoice
