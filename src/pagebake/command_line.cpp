// The command line, the option table and the list file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pagebake/c_names.hpp"
#include "pagebake/pagebake.hpp"

namespace vontrel::pagebake {
namespace {

enum class Scope { global, per_file };
// A handler decides how many following tokens its option takes: set_bit takes none, set_file_name
// and set_routine take one, cexp takes two (a C type and an expression).
enum class Handler { set_bit, set_file_name, set_routine, cexp };
enum class Target { flags, data_file, header_file, code_file, routine, none };

struct option_spec {
  char letter;
  const char* help;
  Scope scope;
  Handler handler;
  Target target;
  std::uint32_t bit;
};

// Scope and letter together find a row, since 'a', 'c', 'o' and 'g' appear in both scopes.
// usage_print lists the rows in this order, so moving one changes the usage text.
constexpr option_spec kOptions[] = {
    {'a', "require authentication", Scope::global, Handler::set_bit, Target::flags, kAuth},
    {'c', "enable cache control for all files", Scope::global, Handler::set_bit, Target::flags, kCache},
    {'o', "<outfile> send C data arrays to named file", Scope::global, Handler::set_file_name, Target::data_file, 0},
    {'h', "<outfile> send C headers to named file", Scope::global, Handler::set_file_name, Target::header_file, 0},
    {'g', "<filename> file for C code to handle SSI or form data", Scope::global, Handler::set_file_name,
     Target::code_file, 0},
    {'a', "require authentication", Scope::per_file, Handler::set_bit, Target::flags, kAuth},
    {'c', "enable cache control", Scope::per_file, Handler::set_bit, Target::flags, kCache},
    {'o', "<outfile> send C data array output to named file", Scope::per_file, Handler::set_file_name,
     Target::data_file, 0},
    {'s', "<funcname> data comes from named function (generated)", Scope::per_file, Handler::set_routine,
     Target::routine, kSsi},
    {'f', "<funcname> file maps to C code form handler", Scope::per_file, Handler::set_routine, Target::routine, kForm},
    {'p', "<funcname> file is server push, generate function", Scope::per_file, Handler::set_routine, Target::routine,
     kPush},
    {'g', "<filename> file for C code to handle SSI or form data", Scope::per_file, Handler::set_file_name,
     Target::code_file, 0},
    {'e', "<exp> file maps to a \"C\" expression", Scope::per_file, Handler::cexp, Target::none, kCexp},
};

// A token is a run of bytes 0x21..0x7F; anything else ends it.
bool is_token_byte(unsigned char c) { return c >= 0x21 && c <= 0x7F; }

std::size_t token_length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0' && is_token_byte(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

// From a token to the start of the next token on the same line, or nullptr at
// the line's end.
const char* token_next(const char* text) {
  // For "a.txt -a\n" the first call lands on "-a"; the next one finds the newline after that token
  // and answers nullptr.
  text += token_length(text);
  while (*text == ' ' || *text == '\t') ++text;
  if (!is_token_byte(static_cast<unsigned char>(*text))) return nullptr;
  return text;
}

std::string token_copy(const char* text) { return std::string(text, token_length(text)); }

// Where an option's settings go: the global settings on the command line, the
// current line's block in the list file.
struct OptionBlock {
  // These pointers lead into the settings being filled; a null pointer marks a field that no
  // option of that scope writes.
  std::uint32_t* flags;
  std::string* data_file;
  std::string* header_file;
  std::string* code_file;
  std::string* routine;
  std::optional<std::string>* case_text;
  const std::string* path;
  std::uint32_t index;
};

// The caller writes through the result, so each set_file_name row needs a target that its scope's
// block fills in; the list file's block has no header_file.
std::string* target_field(const OptionBlock& block, Target target) {
  switch (target) {
    case Target::data_file:
      return block.data_file;
    case Target::header_file:
      return block.header_file;
    case Target::code_file:
      return block.code_file;
    case Target::routine:
      return block.routine;
    default:
      return nullptr;
  }
}

[[noreturn]] void missing_parameter(char letter) {
  // The trap word comes first and fatal_stop adds another, so "-o" alone prints "dtraperror: arg
  // 'o' requires a parameter" and then "dtrap".
  debug_trap();
  std::printf("error: arg '%c' requires a parameter\n", letter);
  fatal_stop();
}

std::string checked_name(const char* token) {
  std::string name = token_copy(token);
  // 31 characters pass and 32 stop the run. File names and routine names both come through here.
  if (name.size() > kNameLimit) {
    std::printf("command line arg '%s' too long\n", name.c_str());
    fatal_stop();
  }
  return name;
}

int option_set_bit(const option_spec& option, const OptionBlock& block) {
  *block.flags |= option.bit;
  return 0;
}

int option_set_file_name(const option_spec& option, const OptionBlock& block, const char* next) {
  if (next == nullptr) missing_parameter(option.letter);
  *target_field(block, option.target) = checked_name(next);
  return 1;
}

// A second routine option on the line replaces the name but keeps the earlier bit: "-s first -f
// do_login" leaves kSsi and kForm set with the routine do_login.
int option_set_routine(const option_spec& option, const OptionBlock& block, const char* next) {
  if (next == nullptr) missing_parameter(option.letter);
  std::string name = checked_name(next);
  *block.flags |= option.bit;
  *block.routine = name;
  return 1;
}

// Turns the type and expression into the case text that cvariables_write later puts in the switch
// of wi_cvariables. For "hits -e u_long 1+2" as entry 1 that is "case HITS1:" followed by "e =
// wi_putlong(sess, (u_long)(1+2));".
int cexp_option_set(const option_spec& option, const OptionBlock& block, const char* type, const char* expression) {
  if (type == nullptr || expression == nullptr) missing_parameter(option.letter);
  // The expression is one token, so it ends at the first blank; the 31-character limit for names
  // does not apply to it.
  std::string expr = token_copy(expression);
  const char* form = nullptr;
  // Only a prefix of the type is compared, six characters here and three for the other two, so
  // "integer" is handled as int and "chars" as char*.
  if (std::strncmp(type, "u_long", 6) == 0) {
    form = "      e = wi_putlong(sess, (u_long)(%s));";
  } else if (std::strncmp(type, "int", 3) == 0) {
    form = "      e = wi_putlong(sess, (int)(%s));";
  } else if (std::strncmp(type, "char*", 3) == 0) {
    form = "      e = wi_putstring(sess, (char*)(%s));";
  } else {
    std::string shown(type, static_cast<std::size_t>(expression - type) + expr.size());
    std::printf("Unhandled C type in expression: %s\n", shown.c_str());
    fatal_stop();
  }
  char* body = nullptr;
  if (asprintf(&body, form, expr.c_str()) < 0) {
    std::printf("opt_setcexp: Memory exhausted\n");
    fatal_stop();
  }
  *block.case_text = "   case " + c_name_make(*block.path, block.index, NameCase::upper) + ":\n" + body;
  std::free(body);
  *block.flags |= option.bit;
  return 2;
}

// Answers how many following tokens the option consumed. `shown` is what the
// not-valid message prints from the token's second character on.
int option_dispatch(Scope scope, const OptionBlock& block, const char* token, const char* shown, const char* next,
                    const char* after_next) {
  char letter = token[1];
  for (const option_spec& option : kOptions) {
    if (option.scope != scope || option.letter != letter || letter == '\0') continue;
    switch (option.handler) {
      case Handler::set_bit:
        return option_set_bit(option, block);
      case Handler::set_file_name:
        return option_set_file_name(option, block, next);
      case Handler::set_routine:
        return option_set_routine(option, block, next);
      case Handler::cexp:
        return cexp_option_set(option, block, next, after_next);
    }
  }
  std::printf("Cmd line arg '%s' not valid\n", shown);
  usage_print();
  fatal_stop();
}

void print_scope(Scope scope) {
  for (const option_spec& option : kOptions) {
    if (option.scope == scope) std::printf("   -%c %s\n", option.letter, option.help);
  }
}

void list_line_read(Run& run, const char* line) {
  FileEntry entry;
  // Numbers start at 1. They become part of generated names, and efslist_block_write uses them as
  // the array position of the next table row.
  entry.index = static_cast<std::uint32_t>(run.entries.size() + 1);
  entry.path = token_copy(line);
  if (entry.path.size() > kNameLimit) {
    std::printf("list file path '%s' too long\n", entry.path.c_str());
    fatal_stop();
  }
  // Starts from the global settings. Per-file options can only add flag bits, so a global -a holds
  // for each entry, while a per-file -o replaces the name.
  entry.flags = run.global.flags;
  entry.data_file = run.global.data_file;
  entry.code_file = run.global.code_file;
  // The entry exists from here on, so only per-file options are looked up.
  run.entries.push_back(entry);
  // The block points into this vector element, so nothing may be added to run.entries until the
  // line is done.
  FileEntry& current = run.entries.back();
  OptionBlock block{&current.flags,   &current.data_file, nullptr,       &current.code_file,
                    &current.routine, &current.case_text, &current.path, current.index};

  // A line that starts with a blank has an empty path, and its remaining text is not read as
  // options.
  const char* token = token_length(line) > 0 ? token_next(line) : nullptr;
  while (token != nullptr) {
    const char* next = token_next(token);
    const char* after_next = next != nullptr ? token_next(next) : nullptr;
    int consumed = option_dispatch(Scope::per_file, block, token, token + (token[0] ? 1 : 0), next, after_next);
    if (consumed == 2) break;  // the rest of the line after a C expression is ignored
    token = next;
    // With "-s first -f do_login", next is "first" and one token was consumed, so this moves on to
    // "-f".
    for (int i = 0; i < consumed && token != nullptr; ++i) token = token_next(token);
  }
}

}  // namespace

void usage_print() {
  std::printf("Usage: pagebake [options] filelist \n");
  std::printf("   Command line options\n");
  print_scope(Scope::global);
  std::printf("   filelist per-file options\n");
  print_scope(Scope::per_file);
  std::printf("   \n");
}

void command_line_parse(Run& run, int argc, char** argv) {
  GlobalSettings& g = run.global;
  OptionBlock block{&g.flags, &g.data_file, &g.header_file, &g.code_file, nullptr, nullptr, nullptr, 0};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      // Only the last argument may lack a dash. In "-o list.txt" the name is consumed as the
      // option's parameter, so list_file stays empty and pagebake_main reports it.
      if (i == argc - 1) {
        g.list_file = arg;
        if (g.list_file.size() > kNameLimit) {
          std::printf("command line arg '%s' too long\n", arg);
          fatal_stop();
        }
        return;
      }
      std::printf("all command line args must start with '-'\n");
      usage_print();
      fatal_stop();
    }
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    // Adds the consumed parameter to the loop's own step: "-o out.c list.txt" goes from 1 to 3.
    i += option_dispatch(Scope::global, block, arg, arg + 1, next, nullptr);
  }
}

void list_file_read(Run& run, std::FILE* list) {
  // Lines longer than the buffer arrive in pieces, each read as a line.
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, list) != nullptr) {
    char first = buffer[0];
    // Only the first byte decides, so a line of blanks is not skipped but becomes an entry with an
    // empty path.
    if (first == '\n' || first == '\r' || first == '\0' || first == '#') continue;
    list_line_read(run, buffer);
  }
}

}  // namespace vontrel::pagebake
