#include <json-glib/json-glib.h>
JsonNode* f(const char* answer) { return json_from_string(answer, nullptr); }
