#include "records/json_text.hpp"

#include <nlohmann/json.hpp>

#include "records/value_source.hpp"

namespace vontrel::records {

std::expected<Json, ReadError> read_json_text(std::string_view text, TextEnd end) {
  auto source = detail::text_source(text);
  auto value = source->read_json();
  if (!value) return std::unexpected(std::move(value.error()));
  if (end == TextEnd::white_space) {
    if (auto rest = detail::text_end_white_space(*source); !rest) return std::unexpected(std::move(rest.error()));
  }
  return std::move(*value);
}

}  // namespace vontrel::records
