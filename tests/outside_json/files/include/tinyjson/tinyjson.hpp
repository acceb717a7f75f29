#pragma once
#include <string>
namespace tinyjson {
struct value {
  std::string text;
};
inline value parse(const std::string& text) { return value{text}; }
}  // namespace tinyjson
