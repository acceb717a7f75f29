#pragma once
// pagebake: turns the content files named in a list file into C sources for
// the embedded web server (byte arrays, the efslist table, a header and
// handler stubs).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vontrel::pagebake {

enum FlagBit : std::uint32_t {
  kAuth = 1,
  kCache = 2,
  kSsi = 4,
  kCexp = 8,
  kPush = 16,
  kForm = 32,
};

// Every name field of the generated tables holds 31 characters.
inline constexpr std::size_t kNameLimit = 31;

struct FileEntry {
  std::string path;
  std::string array_name;
  std::int32_t byte_count = 0;
  std::uint32_t flags = 0;
  std::string data_file;
  std::string code_file;
  std::string routine;
  std::uint32_t index = 0;
  std::optional<std::string> case_text;

  bool is_plain() const { return (flags & (kSsi | kCexp | kPush | kForm)) == 0; }
};

struct GlobalSettings {
  std::string data_file = "wsfdata.c";
  std::string header_file = "wsfdata.h";
  std::string code_file = "wsfcode.c";
  std::uint32_t flags = 0;
  std::string list_file;
};

struct Run {
  GlobalSettings global;
  std::vector<FileEntry> entries;
};

// Prints "dtrap" without a line end.
void debug_trap();
// Prints "dtrap" and ends the process with exit status -1.
[[noreturn]] void fatal_stop();

void usage_print();
void command_line_parse(Run& run, int argc, char** argv);
void list_file_read(Run& run, std::FILE* list);
void output_write(Run& run);

int pagebake_main(int argc, char** argv);

}  // namespace vontrel::pagebake
