#include "http_api/form_encoding.hpp"

#include "shared/percent_encoding.hpp"

namespace vontrel::http_api {

std::string form_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += shared::percent_encode(name, shared::PercentKept::form);
    out += '=';
    out += shared::percent_encode(value, shared::PercentKept::form);
  }
  return out;
}

}  // namespace vontrel::http_api
