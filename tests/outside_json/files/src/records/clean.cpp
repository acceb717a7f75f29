// Not a parse: nlohmann::json::parse(text), in >> value, "{}"_json
#include <nlohmann/json.hpp>
#include <string>
namespace mine {
int parse(const std::string& text) { return static_cast<int>(text.size()); }
}  // namespace mine
std::string f(const std::string& text) {
  nlohmann::json value = {{"a", 1}, {"b", {1, 2, 3}}};
  value["text"] = text;
  const std::string note = "nlohmann::json::parse(text) and in >> value";
  return value.dump() + std::to_string(mine::parse(note)) + (value == nlohmann::json::object() ? "" : "x");
}
