#pragma once
// application/x-www-form-urlencoded, as outside services read token requests and
// query strings: names and values written with shared::PercentKept::form (a
// blank becomes "+", letters, digits and "*", "-", ".", "_" stay, every
// other byte is written as %XX, upper-case hex).
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vontrel::http_api {

// "name=value" pairs joined with "&", in the order given.
std::string form_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace vontrel::http_api
