// reports: json-glib parser
extern "C" void* json_from_string(const char*, void**);
void* f(const char* answer) { return json_from_string(answer, nullptr); }
