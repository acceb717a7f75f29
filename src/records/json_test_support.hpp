#pragma once
// Texts of the records' JSON tests: values nested a given number of levels.
#include <cstddef>
#include <string>

namespace vontrel::records::jsontest {

// "[[...]]", `levels` arrays deep.
inline std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// {"a":{"a":...1...}}, `levels` objects deep.
inline std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(levels, '}');
  return text;
}

}  // namespace vontrel::records::jsontest
