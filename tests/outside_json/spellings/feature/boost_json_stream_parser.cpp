// reports: Boost.JSON parser
#include <boost/json.hpp>
boost::json::value f(const std::string& answer) {
  boost::json::stream_parser parser;
  parser.write(answer);
  return parser.release();
}
