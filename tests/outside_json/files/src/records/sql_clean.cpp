// json_extract(answer) -> total
namespace shared {
int json_field_text(const char*, const char*);
}
int f(const char* body) { return shared::json_field_text(body, "mode"); }
const char* menu = "Settings -> Printer -> json";
const char* sql = "SELECT value FROM notes WHERE id = ?";
#include <string>
std::string menu_path(const std::string& printer) { return "Settings -> " + printer + " -> " + std::string("json"); }
