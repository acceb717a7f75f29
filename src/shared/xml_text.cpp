/*
 * Copies text byte by byte, turning markup characters into entities and leaving out the characters
 * the caller chose to drop. One helper decides at each position whether a dropped character starts
 * there and how long it is; the escaping loop and the plain removal loop both ask it before they
 * copy anything.
 */
#include "shared/xml_text.hpp"

namespace vontrel::shared {
namespace {

// The length of the dropped character that starts at `at`, or 0.
std::size_t dropped_length(std::string_view text, std::size_t at, XmlDropped dropped) {
  if (dropped == XmlDropped::none) return 0;
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return 1;
  // EF BF BE and EF BF BF differ only in the lowest bit, which the mask clears. A sequence cut
  // short by the end of the text fails the bound check and is kept.
  if (dropped == XmlDropped::forbidden && byte == 0xEF && at + 2 < text.size() &&
      static_cast<unsigned char>(text[at + 1]) == 0xBF && (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE)
    return 3;
  return 0;
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text, XmlTextEscape how) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t length = dropped_length(text, i, how.dropped)) {
      // The loop's own ++i steps over the last byte: for a length of 3, i moves by 2 here.
      i += length - 1;
      continue;
    }
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (how.quote)
          out += "&quot;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
}

std::string xml_text(std::string_view text, XmlTextEscape how) {
  std::string out;
  out.reserve(text.size());
  append_xml_text(out, text, how);
  return out;
}

std::string xml_dropped_removed(std::string_view text, XmlDropped dropped) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t length = dropped_length(text, i, dropped)) {
      i += length - 1;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace vontrel::shared
