// reports: Boost.Regex matcher
#include <boost/regex.hpp>
#include <string>
bool f(const std::string& answer) {
  boost::smatch match;
  return boost::regex_search(answer, match, boost::regex("id"));
}
