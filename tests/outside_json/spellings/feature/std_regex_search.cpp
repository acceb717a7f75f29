// reports: std::regex matcher
#include <regex>
#include <string>
// Scrapes an id out of an answer.
std::string f(const std::string& answer) {
  std::smatch match;
  std::regex_search(answer, match, std::regex("\"id\":\"([^\"]*)\""));
  return match[1];
}
