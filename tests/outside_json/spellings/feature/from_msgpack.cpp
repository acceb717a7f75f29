// reports: nlohmann binary reader
#include <nlohmann/json.hpp>
#include <cstdint>
#include <vector>
nlohmann::json f(const std::vector<std::uint8_t>& bytes) { return nlohmann::json::from_msgpack(bytes, true, false); }
