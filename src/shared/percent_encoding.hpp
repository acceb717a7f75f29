#pragma once
// Bytes written for a URL or a form: the bytes of a caller's set stay as
// they are, every other byte is written %XX (upper-case hex). The sets
// differ in "~", "*" and the blank, as the peers that read them do.
#include <string>
#include <string_view>

namespace vontrel::shared {

enum class PercentKept {
  // A-Z, a-z, 0-9, "-", ".", "_" and "~": a path segment, or a query that
  // is signed, where no "/", "?", "#", "&" or "=" of the text may count.
  unreserved,
  // A-Z, a-z, 0-9, "*", "-", "." and "_", and a blank written "+":
  // application/x-www-form-urlencoded bodies and query strings.
  form,
};

std::string percent_encode(std::string_view bytes, PercentKept kept);

}  // namespace vontrel::shared
