#pragma once
// Text written into XML or HTML: "&", "<" and ">" always as entities; the
// double quote and the characters XML 1.0 forbids as each output needs.
// Apostrophes and every other character stay as given.
#include <string>
#include <string_view>

namespace vontrel::shared {

enum class XmlDropped {
  none,
  // C0 controls other than tab, LF and CR.
  c0_controls,
  // Those, and U+FFFE and U+FFFF: every character XML 1.0 forbids in text.
  forbidden,
};

struct XmlTextEscape {
  // The double quote as "&quot;" (an attribute value, or a text that may
  // become one).
  bool quote = false;
  XmlDropped dropped = XmlDropped::none;
};

void append_xml_text(std::string& out, std::string_view text, XmlTextEscape how);
std::string xml_text(std::string_view text, XmlTextEscape how);

// The text with the characters `dropped` names left out and nothing else
// changed.
std::string xml_dropped_removed(std::string_view text, XmlDropped dropped);

}  // namespace vontrel::shared
