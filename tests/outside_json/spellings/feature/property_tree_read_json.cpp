// reports: Boost.PropertyTree read_json
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
int f(const std::string& answer) {
  std::istringstream in(answer);
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree.get<int>("id");
}
