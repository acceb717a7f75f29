#include "commands/arg_types.hpp"

#include <nlohmann/json.hpp>

#include "records/record_io.hpp"

namespace vontrel::commands {

Result<std::string> text_arg(const Json& value) { return records::read_plain_value<std::string>(value); }

Result<bool> bool_arg(const Json& value) { return records::read_plain_value<bool>(value); }

Result<double> f64_arg(const Json& value) { return records::read_plain_value<double>(value); }

Result<std::int64_t> i64_arg(const Json& value) { return records::read_plain_value<std::int64_t>(value); }

Result<std::uint64_t> u64_arg(const Json& value) { return records::read_plain_value<std::uint64_t>(value); }

Result<std::uint32_t> u32_arg(const Json& value) { return records::read_plain_value<std::uint32_t>(value); }

Result<std::vector<std::string>> text_list_arg(const Json& value) {
  return records::read_plain_value<std::vector<std::string>>(value);
}

Result<std::vector<std::uint8_t>> bytes_arg(const Json& value) {
  return records::read_plain_value<std::vector<std::uint8_t>>(value);
}

Result<Json> json_arg(const Json& value) { return value; }

}  // namespace vontrel::commands
