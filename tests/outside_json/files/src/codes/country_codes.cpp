#include <nlohmann/json.hpp>
nlohmann::json table() { return nlohmann::json::parse("{}"); }
