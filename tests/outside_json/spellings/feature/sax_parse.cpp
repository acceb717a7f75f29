// reports: nlohmann sax_parse,nlohmann binary reader
#include <nlohmann/json.hpp>
// Counts the values of a text without building it.
struct Counter : nlohmann::json_sax<nlohmann::json> {
  int n = 0;
  bool null() override { return ++n, true; }
  bool boolean(bool) override { return ++n, true; }
  bool number_integer(number_integer_t) override { return ++n, true; }
  bool number_unsigned(number_unsigned_t) override { return ++n, true; }
  bool number_float(number_float_t, const string_t&) override { return ++n, true; }
  bool string(string_t&) override { return ++n, true; }
  bool binary(binary_t&) override { return ++n, true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};
int f(const std::string& answer) {
  Counter counter;
  nlohmann::json::sax_parse(answer, &counter);
  return counter.n;
}
