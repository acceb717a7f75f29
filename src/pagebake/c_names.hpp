#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vontrel::pagebake {

enum class NameCase { upper, lower };

// A C identifier from a text: letters in the chosen case, digits kept, every
// other character "_", at most 32 characters of the text, then the number
// (none when 0).
std::string c_name_make(std::string_view text, std::uint32_t number, NameCase mode);

// The data array name of a file entry: letters (case kept), digits and "_"
// kept, every other character "_", then the entry's index.
std::string array_name_make(std::string_view path, std::uint32_t index);

// The text written inside a C string literal: " and \ escaped.
std::string c_string_escape(std::string_view text);

}  // namespace vontrel::pagebake
