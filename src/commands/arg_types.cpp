/*
 * Decodes single JSON argument values through the record layer's plain-value reader for the wanted
 * type; CommandCall adds the argument's key and the command's name to any error.
 */
#include "commands/arg_types.hpp"

#include <nlohmann/json.hpp>

#include "records/record_io.hpp"

namespace vontrel::commands {

Result<std::string> text_arg(const Json& value) { return records::read_plain_value<std::string>(value); }

Result<bool> bool_arg(const Json& value) { return records::read_plain_value<bool>(value); }

Result<double> number_arg(const Json& value) { return records::read_plain_value<double>(value); }

Result<std::vector<std::string>> text_list_arg(const Json& value) {
  return records::read_plain_value<std::vector<std::string>>(value);
}

}  // namespace vontrel::commands
