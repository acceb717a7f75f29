#pragma once
// Masking of passwords in connection texts ("a=b;PWD=secret;...") before
// such a text reaches an error message.
#include <string>
#include <string_view>

namespace vontrel::shared {

// Splits at every ";" (empty items kept), replaces an item whose text, with
// leading white space removed, begins with "pwd=" or "password=" in any
// letter case by "PWD=***" or "PASSWORD=***", and joins the items again.
// A password entry later in an item (after a character that is not a letter,
// digit or "_", as in "connect failed [PWD=x") cuts the item there with the
// same mask, since failure texts quote connection strings inside prose.
std::string semicolon_list_join(std::string_view text);

}  // namespace vontrel::shared
