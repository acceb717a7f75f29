// reports: std::regex matcher
#include <regex>
#include <string>
std::string f(const std::string& answer) { return std::regex_replace(answer, std::regex("[{}]"), ""); }
