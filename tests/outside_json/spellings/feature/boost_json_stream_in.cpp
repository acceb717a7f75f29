// reports: Boost.JSON parser
#include <boost/json.hpp>
#include <istream>
boost::json::value f(std::istream& in) {
  boost::json::value value;
  in >> value;
  return value;
}
