#include <boost/json.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <jsc/jsc.h>
#include <sstream>
#include <string>
extern "C" char* json_to_string(void* node, int pretty);
std::string f(JSCValue* value, void* node) {
  boost::json::object object;
  object["a"] = 1;
  boost::property_tree::ptree tree;
  tree.put("a", 1);
  std::ostringstream out;
  boost::property_tree::write_json(out, tree);
  return boost::json::serialize(object) + out.str() + jsc_value_to_json(value, 0) + json_to_string(node, 0);
}
