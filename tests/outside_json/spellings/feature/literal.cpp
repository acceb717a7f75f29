// reports: nlohmann parse
#include <nlohmann/json.hpp>
using namespace nlohmann::literals;
nlohmann::json f() { return "{\"a\": 1}"_json; }
