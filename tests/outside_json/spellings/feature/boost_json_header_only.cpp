// reports: Boost.JSON parser
#include <boost/json/src.hpp>
boost::json::value f(const std::string& answer) { return boost::json::parse(answer); }
