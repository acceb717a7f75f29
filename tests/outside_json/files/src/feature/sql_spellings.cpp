// SQLite's JSON in the spellings only the compiled text shows, or that
// SQLite reads as a call though the name is not written before "(": each
// line that ends in "// SQLite <form>, ..." is reported with those forms.
#define JSON_CALL(name) #name "(?, '$.a')"
#define TEXT(x) #x
#define JOINED_TEXT(a, b) TEXT(a##b)
#define TOTAL_OF "json_extract"  // SQLite json_extract

#include <string>
#include <string_view>

const char* sql_with(const char* format, const char* name);

const char* quoted = "SELECT \"json_extract\"(?, '$.a')";             // SQLite json_extract
const char* bracketed = R"(SELECT [json_type](?), `json_valid`(?))";  // SQLite json_type, json_valid
const char* built_path = "SELECT answer ->> ('$.' || ?1), answer -> printf('$.%s', ?2) FROM answers";  // SQLite ->>, ->
const char* commented = "SELECT json_extract/* the total */(?, '$.total')";  // SQLite json_extract
const char* line_comment = "SELECT value FROM json_each -- the lines\n(?)";  // SQLite json_each
const char* by_a_macro = JSON_CALL(json_insert);                             // SQLite json_insert
const char* joined = JOINED_TEXT(json_, remove) "(?, '$.a')";                // SQLite json_remove
const char* named = TOTAL_OF "(?, '$.b')";                                   // SQLite json_extract
const char* by_fmt = sql_with("SELECT {}(?, '$.a')", "json_set");            // SQLite json_set
const char* fmt_field = sql_with("SELECT json_{}(?)", "array_length");       // SQLite json_{}
const char* fmt_pieces = sql_with("SELECT {}patch(?, ?)", "json_");          // SQLite json_
// Joined at run time, so that no string holds the name or the path.
std::string v = "CREATE VIEW t AS SELECT " + std::string("json") + "_extract(a)";  // SQLite json_extract
extern std::string path;
std::string path_joined = "SELECT answer ->> " + path + " AS total FROM answers";  // SQLite ->>
// A name's pieces joined at run time: appended, and read from a table.
std::string appended() {
  std::string f = "json";
  f += "_each";  // SQLite json_each
  return "SELECT value FROM " + f + "(?)";
}
constexpr std::string_view json_names[] = {"json", "_extract"};  // SQLite json_extract
constexpr std::string_view jsonb_names[] = {"json", "b_set"};    // SQLite jsonb_set
std::string from_table() { return "SELECT " + std::string(json_names[0]) + std::string(json_names[1]) + "(?, '$.a')"; }
