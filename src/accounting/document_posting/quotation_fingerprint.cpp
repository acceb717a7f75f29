/*
 * Turns the prepared header and lines into one JSON text, hashes it to a short string and joins
 * that to a revision as the stamp. Header and lines share one array, so an edit to either changes
 * the text. The match test rebuilds the stamp from its parts and does not parse the stored one.
 */
#include "accounting/document_posting/quotation_fingerprint.hpp"

#include <fmt/format.h>

#include <array>

#include "shared/base64.hpp"
#include "shared/json_writer.hpp"
#include "shared/sha256.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::document_posting {

std::string quotation_fingerprint_text(const Json& prepared_header, const Json& lines) {
  std::string text = "[";
  shared::append_compact_json(text, prepared_header);
  text += ',';
  shared::append_compact_json(text, lines);
  text += ']';
  return text;
}

std::string quotation_fingerprint(const Json& prepared_header, const Json& lines) {
  const std::string text = quotation_fingerprint_text(prepared_header, lines);
  const shared::Sha256Digest digest = shared::sha256(text);
  // The standard alphabet's "+" and "/" become "-" and "_"; 20 bytes leave
  // one "=" of padding, which is dropped.
  std::string encoded = shared::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 20));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  // The resulting alphabet has no ":", so the colon in the stamp can only be the separator before
  // the revision.
  for (char& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return encoded;
}

std::string quotation_revision_stamp(const std::string& fingerprint, std::int64_t revision) {
  return fmt::format("{}:{}", fingerprint, revision);
}

// Just the stored text is trimmed; the comparison itself is exact, including letter case.
bool text_matches_formatted(std::string_view text, const std::string& fingerprint, std::int64_t revision) {
  return shared::trim(text) == quotation_revision_stamp(fingerprint, revision);
}

}  // namespace vontrel::accounting::document_posting
