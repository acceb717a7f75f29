// reports: nlohmann parse
#include <nlohmann/json.hpp>
using Json = nlohmann::ordered_json;
Json f(const std::string& text) { return Json::parse(text, nullptr, false); }
