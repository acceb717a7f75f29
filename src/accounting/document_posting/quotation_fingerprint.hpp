#pragma once
// The content fingerprint of one quotation posting. Stored in DOCREF3 of
// every posted quotation (with its revision), it must come out byte for byte
// the same for unchanged content, release after release: an unchanged
// re-post is recognised by it, and a different text makes every posted
// quotation look edited.
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::accounting::document_posting {

// The text hashed: "[" + header + "," + lines + "]", compact, members in
// their stored order, integers as received, other numbers in their shortest
// round-trip digits with ".0" on whole values.
std::string quotation_fingerprint_text(const Json& prepared_header, const Json& lines);

// The first 20 bytes of the SHA-256 of that text in the URL-safe base64
// alphabet without padding: 27 characters.
std::string quotation_fingerprint(const Json& prepared_header, const Json& lines);

// The DOCREF3 stamp: "{fingerprint}:{revision}".
std::string quotation_revision_stamp(const std::string& fingerprint, std::int64_t revision);
// The stored text, trimmed, is that stamp.
bool text_matches_formatted(std::string_view text, const std::string& fingerprint, std::int64_t revision);

}  // namespace vontrel::accounting::document_posting
