#pragma once
// application/x-www-form-urlencoded bodies and query strings as the fakes of
// outside services read them: "+" is a blank, "%XX" a byte.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vontrel::testing {

struct FormField {
  std::string name;
  std::string value;
};

// The fields in the order sent; none when a pair has no "=" or a "%" is not
// followed by two hex digits.
std::optional<std::vector<FormField>> form_fields(std::string_view text);

// Whether the fields carry exactly these names in this order.
bool form_field_names_are(const std::vector<FormField>& fields, std::initializer_list<const char*> names);

}  // namespace vontrel::testing
