// reports: nlohmann parse
#include <istream>
#include <nlohmann/json.hpp>
nlohmann::json f(std::istream& in) {
  nlohmann::json value;
  in >> value;
  return value;
}
