/*
 * Cuts a list of JSON records into consecutive batches and writes each as a compact JSON array in
 * pure ASCII. Escaping runs on the finished text, where characters outside ASCII occur only inside
 * strings.
 */
#include "records/plu_batch.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"

namespace vontrel::records {
namespace {

// The scale maker's library takes the text as ASCII bytes, so everything
// else travels as escapes (only inside strings, where the writer put it).
std::string ascii_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      out += static_cast<char>(c);
      text.remove_prefix(1);
      continue;
    }
    auto step = shared::utf8_step(text);
    text.remove_prefix(step.length);
    // Bytes that are not valid UTF-8 become the replacement character instead of failing the
    // batch.
    char32_t scalar = step.valid ? step.scalar : shared::replacement_character;
    if (scalar > 0xFFFF) {
      // U+1F600 gives v = 0xF600, high half 0xD83D, low half 0xDE00.
      char32_t v = scalar - 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(scalar));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> plu_batch_texts(const std::vector<Json>& records, std::size_t batch_size) {
  // A step of 0 would never end the loop below.
  batch_size = std::max<std::size_t>(batch_size, 1);
  std::vector<std::string> texts;
  for (std::size_t start = 0; start < records.size(); start += batch_size) {
    Json batch = Json::array();
    // Five records in twos end at 2, 4 and 5.
    std::size_t end = std::min(records.size(), start + batch_size);
    for (std::size_t i = start; i < end; ++i) batch.push_back(records[i]);
    texts.push_back(ascii_only(shared::to_compact_json(batch)));
  }
  return texts;
}

}  // namespace vontrel::records
