// The generated C sources: data arrays, efslist, header and stubs.
#include <cstdio>
#include <cstring>

#include "pagebake/c_names.hpp"
#include "pagebake/html_scan.hpp"
#include "pagebake/pagebake.hpp"

namespace vontrel::pagebake {
namespace {

// The header, the global data file and the code file count too, which leaves 22 other names for
// per-file -o options.
constexpr int kMaxOutputFiles = 25;
constexpr std::size_t kBlockSize = 4096;

struct output_file {
  std::string name;
  std::FILE* stream;
};

class OutputFiles {
 public:
  explicit OutputFiles(const Run& run) : run_(run) {}

  // Every output file is created once, on first use, and stays open until the
  // process ends. Names are matched whole, so "out.c" never answers for
  // "out.cpp".
  std::FILE* output_file_open(const std::string& name) {
    for (const output_file& file : files_) {
      if (file.name == name) return file.stream;
    }
    // Checked before fopen, so a refused file is not created.
    if (static_cast<int>(files_.size()) >= kMaxOutputFiles) {
      debug_trap();
      std::printf("Error: exceeded allowed number of output files (%d)\n", kMaxOutputFiles);
      return nullptr;
    }
    std::FILE* stream = std::fopen(name.c_str(), "wb");
    if (stream == nullptr) {
      std::printf("Fatal: unable to create output file %s\n", name.c_str());
      return nullptr;
    }
    std::fprintf(stream, "/* %s\n * \n", name.c_str());
    std::fprintf(stream, " * This file was created by an automated utility. \n");
    std::fprintf(stream, " * It is not intended for manual editing\n */\n\n");
    if (name.find(".h") != std::string::npos) {
      std::fprintf(stream, "extern em_file efslist[%d];\n\n", static_cast<int>(run_.entries.size()));
    } else {
      std::fprintf(stream, "#include \"websys.h\"\n");
      std::fprintf(stream, "#include \"webio.h\"\n");
      std::fprintf(stream, "#include \"webfs.h\"\n");
      std::fprintf(stream, "#include \"%s\"\n\n\n", run_.global.header_file.c_str());
    }
    files_.push_back(output_file{name, stream});
    return stream;
  }

  // The returned stream is never null: on failure output_file_open has printed the reason and the
  // run ends here.
  std::FILE* open_or_stop(const std::string& name) {
    std::FILE* stream = output_file_open(name);
    if (stream == nullptr) fatal_stop();
    return stream;
  }

 private:
  const Run& run_;
  std::vector<output_file> files_;
};

// Writes one content file as a byte array and scans it for forms on the way. It must run before
// efslist_block_write for the same entry, which uses the array_name and byte_count set here, and
// before form_stub_write, which searches the forms collected in scan.
void plain_file_write(FileEntry& entry, std::FILE* data, std::FILE* header, FormScan& scan) {
  std::FILE* input = std::fopen(entry.path.c_str(), "rb");
  if (input == nullptr) {
    std::printf("Fatal: Unable to open input file '%s'\n", entry.path.c_str());
    fatal_stop();
  }
  entry.array_name = array_name_make(entry.path, entry.index);
  if (entry.array_name.size() > kNameLimit) {
    std::printf("Fatal: array name '%s' too long\n", entry.array_name.c_str());
    fatal_stop();
  }
  std::fprintf(data, "unsigned char %s[] = {\n", entry.array_name.c_str());
  char block[kBlockSize];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, input)) > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      // Tags are examined within the block their "<" lies in.
      if (block[i] == '<') tags_scan(scan, std::string_view(block + i, got - i), entry.path);
      std::fprintf(data, "0x%02x, ", static_cast<unsigned char>(block[i]));
      // Counted from the start of the block: a full block of 4096 bytes ends with 4 values on an
      // open line (4096 = 341 * 12 + 4), and the next block puts up to 12 more on it.
      if ((i + 1) % 12 == 0) std::fprintf(data, "\n");
    }
    entry.byte_count += static_cast<std::int32_t>(got);
  }
  std::fclose(input);
  std::fprintf(data, "\n};\n\n");
  // Written after the loop because the length is known only once the file has been read.
  std::fprintf(header, "extern  unsigned char %s[%d];\n", entry.array_name.c_str(), entry.byte_count);
}

// The length test keeps names such as "submit2" as ordinary fields, while "SUBMIT" matches.
bool is_submit(const std::string& name) { return name.size() == 6 && strncasecmp(name.c_str(), "submit", 6) == 0; }

void form_stub_write(const FileEntry& entry, std::FILE* code, FormScan& scan) {
  std::fprintf(code, "/* %s\n *\n * Stub routine for form processing\n * \n", entry.routine.c_str());
  std::fprintf(code, " * Returns NULL if OK, else error message.\n */\n\n");
  // Declared the same way in the header, so the code file compiles against it.
  std::fprintf(code, "char *\n%s(wi_sess * sess, EOFILE * eofile)\n{\n", entry.routine.c_str());
  form_record* form = nullptr;
  for (form_record& candidate : scan.forms) {
    // The action must equal the entry's path exactly. Forms are stored newest first, so of two
    // with the same action the one found last is used.
    if (candidate.action == entry.path) {
      form = &candidate;
      break;
    }
  }
  if (form == nullptr) {
    // The run goes on: the stub still gets a body that returns NULL, so the generated function is
    // complete.
    debug_trap();
    std::printf("WARNING - form action file %s not referenced in any input html file.\n", entry.path.c_str());
    std::fprintf(code, "/* WARNING - form action file %s not referenced in any input html file. */\n",
                 entry.path.c_str());
    std::fprintf(code, "\n   return NULL;\n}\n\n\n");
    return;
  }
  // Declarations come first and assignments in a second loop, so both loops must skip the same
  // inputs or a variable would be used undeclared.
  for (const input_record& input : form->inputs) {
    if (input.name.empty() || is_submit(input.name)) continue;
    std::fprintf(code, "   char *   %s;\n", c_name_make(input.name, 0, NameCase::lower).c_str());
  }
  std::fprintf(code, "\n");
  for (const input_record& input : form->inputs) {
    if (input.name.empty() || is_submit(input.name)) continue;
    // The variable gets a C name, but the lookup string keeps the page's spelling: first_name =
    // wi_formvalue(sess, "First-Name").
    std::fprintf(code, "   %s = wi_formvalue(sess, \"%s\");", c_name_make(input.name, 0, NameCase::lower).c_str(),
                 c_string_escape(input.name).c_str());
    std::fprintf(code, "   /* default: %s */\n", input.value.c_str());
  }
  std::fprintf(code, "\n");
  form->handled = true;
  std::fprintf(code, "\n   return NULL;\n}\n\n\n");
}

std::string flag_names(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {{kSsi, "EMF_SSI | "},
                                                                     {kPush, "EMF_PUSH | "},
                                                                     {kCexp, "EMF_CEXP | "},
                                                                     {kAuth, "EMF_AUTH | "},
                                                                     {kForm, "EMF_FORM | "}};
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if (flags & bit) text += name;
  }
  if (text.empty()) return "0x0000";
  // Drops the last "| " but keeps the blank before it: "EMF_SSI | EMF_FORM | " becomes "EMF_SSI |
  // EMF_FORM ".
  text.resize(text.size() - 2);
  return text;
}

// Writes one row of the table in one of three shapes: a plain file names its array and length, a
// routine entry names its function and also gets a prototype and a stub, and a C expression entry
// puts its token in the length field.
void efslist_block_write(const FileEntry& entry, bool last, std::FILE* data, std::FILE* header, std::FILE* code,
                         FormScan& scan) {
  if (last) {
    std::fprintf(data, "{\tNULL,   /* list link */\n");
  } else {
    // Entry numbers start at 1 and array positions at 0, so entry 1, stored at efslist[0], links
    // to efslist[1].
    std::fprintf(data, "{\t&efslist[%u],   /* list link */\n", entry.index);
  }
  std::fprintf(data, "\t\"%s\",   /* name of file */\n", c_string_escape(entry.path).c_str());
  if (entry.is_plain()) {
    std::fprintf(data, "   %s,   /* C data array */\n", entry.array_name.c_str());
    std::fprintf(data, "   %u,        /* length of original file data */\n", static_cast<unsigned>(entry.byte_count));
    std::fprintf(data, "   NULL,        /* SSI/CGI data routine */\n");
  } else if (entry.flags & (kSsi | kPush | kForm)) {
    std::fprintf(data, "   NULL,\t     /* name of data array */\n");
    std::fprintf(data, "   0,\t        /* length of original file data */\n");
    std::fprintf(data, "   %s,\t     /* SSI/CGI data routine */\n", entry.routine.c_str());
    if (entry.flags & kForm) {
      std::fprintf(header, "\nchar *  %s(wi_sess * sess, EOFILE * eofile);\n", entry.routine.c_str());
    } else {
      std::fprintf(header, "\nint     %s(wi_sess * sess, EOFILE * eofile);\n", entry.routine.c_str());
    }
    if (entry.flags & (kSsi | kPush)) {
      std::fprintf(code, "\n/* %s\n *\n * %s routine stub\n */\n\n", (entry.flags & kSsi) ? "SSI" : "PUSH",
                   entry.routine.c_str());
      std::fprintf(code, "int\n%s(wi_sess * sess, EOFILE * eofile)\n", entry.routine.c_str());
      std::fprintf(code, "{\n   /* Add your code here */\n   return 0;\n}\n\n\n");
    } else {
      form_stub_write(entry, code, scan);
    }
  } else {
    std::fprintf(data, "   NULL,\t     /* name of data array */\n");
    // The token is the constant that cvariables_write defines in the header; path and index must
    // go through c_name_make the same way in both places and in cexp_option_set.
    std::fprintf(data, "   %s,\t     /* overload length w/ token */\n",
                 c_name_make(entry.path, entry.index, NameCase::upper).c_str());
    std::fprintf(data, "   NULL,\t     /* SSI/CGI data routine */\n");
  }
  std::fprintf(data, "\t(%s),\t/* flags  */\n},\n", flag_names(entry.flags).c_str());
}

void cvariables_write(const Run& run, std::FILE* header, std::FILE* code) {
  std::fprintf(code, "int\nwi_cvariables(wi_sess * sess, int token)\n{\n");
  std::fprintf(code, "   int   e;\n\n   switch(token)\n   {\n");
  std::fprintf(header, "\n\n");
  for (const FileEntry& entry : run.entries) {
    if (!entry.case_text) continue;
    std::fprintf(code, "%s\n      break;\n", entry.case_text->c_str());
    std::fprintf(header, "#define  %-32s %u\n", c_name_make(entry.path, entry.index, NameCase::upper).c_str(),
                 entry.index);
  }
  std::fprintf(code, "   }\n   return e;\n}\n\n");
  std::fprintf(header, "\n\n");
}

}  // namespace

// The first pass writes the arrays and collects forms from all plain files; the second writes the
// table and stubs. They cannot be merged, because a handler may be listed before the page with its
// form, and arrays must not land in the middle of the table.
void output_write(Run& run) {
  OutputFiles files(run);
  FormScan scan;
  std::FILE* header = files.open_or_stop(run.global.header_file);
  for (FileEntry& entry : run.entries) {
    // Opened for entries that are not plain too, so a file named by -o is created and counted even
    // when the entry has no array.
    std::FILE* data = files.open_or_stop(entry.data_file);
    if (entry.is_plain()) plain_file_write(entry, data, header, scan);
  }
  // The table goes to the global data file whatever a per-file -o says. Names opened before give
  // back the same stream, so the text is appended.
  std::FILE* data = files.open_or_stop(run.global.data_file);
  header = files.open_or_stop(run.global.header_file);
  std::FILE* code = files.open_or_stop(run.global.code_file);

  std::fprintf(data, "em_file efslist[%u] = {\n", static_cast<unsigned>(run.entries.size()));
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    efslist_block_write(run.entries[i], i + 1 == run.entries.size(), data, header, code, scan);
  }
  std::fprintf(data, "};\n\n");

  bool any_case = false;
  for (const FileEntry& entry : run.entries) any_case = any_case || entry.case_text.has_value();
  // Without C expressions the generated code has no wi_cvariables at all.
  if (any_case) cvariables_write(run, header, code);

  for (const form_record& form : scan.forms) {
    if (!form.handled) std::printf("Warning: no form handler defined for form %s", form.action.c_str());
  }
}

}  // namespace vontrel::pagebake
