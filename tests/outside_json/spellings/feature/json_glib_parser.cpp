// reports: json-glib parser
// json-glib's functions as its library exports them.
extern "C" {
struct _JsonParser;
_JsonParser* json_parser_new();
int json_parser_load_from_data(_JsonParser*, const char*, long, void**);
}
bool f(const char* answer) { return json_parser_load_from_data(json_parser_new(), answer, -1, nullptr) != 0; }
