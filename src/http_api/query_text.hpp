#pragma once
// The query of the OAuth redirect, read as URL-encoded form fields.
#include <optional>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::http_api {

struct OAuthCallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// Fails with "duplicate field `{}`" when a key comes twice.
Result<OAuthCallbackQuery> oauth_callback_query_read(std::string_view query);

}  // namespace vontrel::http_api
