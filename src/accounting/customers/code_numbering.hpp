#pragma once
// Numbered codes of the form prefix, decimal number, suffix: document
// numbers and debtor codes. Pure text work; no database, no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::accounting::customers {

struct CodePattern {
  std::string prefix;
  std::string suffix;
  std::size_t width = 0;  // minimum digits, zero-padded; 0 pads nothing
  bool operator==(const CodePattern&) const = default;
};

// One "%" specifier: "%", an optional precision ".digits", then d or s in
// either case.
struct CodeFormatDirective {
  std::optional<std::uint64_t> precision;
  char conversion = 'd';   // lower case
  std::size_t length = 0;  // bytes the specifier takes
};

// `text` starts at a "%"; none when no specifier starts there.
std::optional<CodeFormatDirective> code_format_directive_parse(std::string_view text);

// A debtor coding pattern ("%.3s-%.1s%.4d", "C-####") with its argument
// texts, which fill the "%s" specifiers in order.
Result<CodePattern> debtor_coding_parse(std::string_view pattern, const std::vector<std::string>& arguments);

// The number of a code of the pattern; none when the code is not of it.
std::optional<std::int64_t> code_numeric_run_find(const CodePattern& pattern, std::string_view code);

std::string code_number_format(const CodePattern& pattern, std::int64_t number);

}  // namespace vontrel::accounting::customers
