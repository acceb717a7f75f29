// reports: nlohmann accept,nlohmann sax_parse
#include <nlohmann/json.hpp>
bool f(const std::string& answer) { return nlohmann::json::accept(answer); }
