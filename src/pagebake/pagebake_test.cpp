// Runs the real pagebake program in a scratch folder and compares what it
// prints, its exit status and the files it writes with the expected bytes.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kBanner = "pagebake version 1.0\n";
// The whole usage text in the order of the option table, so a new, moved or reworded option must
// change here too.
const std::string kUsage = "Usage: pagebake [options] filelist \n"
                           "   Command line options\n"
                           "   -a require authentication\n"
                           "   -c enable cache control for all files\n"
                           "   -o <outfile> send C data arrays to named file\n"
                           "   -h <outfile> send C headers to named file\n"
                           "   -g <filename> file for C code to handle SSI or form data\n"
                           "   filelist per-file options\n"
                           "   -a require authentication\n"
                           "   -c enable cache control\n"
                           "   -o <outfile> send C data array output to named file\n"
                           "   -s <funcname> data comes from named function (generated)\n"
                           "   -f <funcname> file maps to C code form handler\n"
                           "   -p <funcname> file is server push, generate function\n"
                           "   -g <filename> file for C code to handle SSI or form data\n"
                           "   -e <exp> file maps to a \"C\" expression\n"
                           "   \n";
const std::string kDataPrelude =
    " * \n * This file was created by an automated utility. \n * It is not intended for manual editing\n */\n\n"
    "#include \"websys.h\"\n#include \"webio.h\"\n#include \"webfs.h\"\n";

struct Outcome {
  std::string printed;
  int status;
};

class PagebakeTest : public ::testing::Test {
 protected:
  // Binary mode keeps line ends and odd bytes as given, which the byte-for-byte comparisons need.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The arguments are pasted into a shell line and split by the shell, so an argument with blanks
  // or special characters would need its own quotes.
  Outcome run(const std::string& args) { return shell("'" PAGEBAKE_PROGRAM "' " + args); }
  // A shell line run in the scratch folder: its standard output and exit
  // status (-1 when the shell did not start or did not end in time).
  Outcome shell(const std::string& line) {
    // The folder is passed as $1 rather than pasted in, so its path needs no escaping; the "sh"
    // before it fills $0. With && the line is not run if cd fails.
    auto outcome = vontrel::testing::run_program("/bin/sh", {"-c", "cd \"$1\" && " + line, "sh", dir_.string()});
    if (!outcome) return {"shell did not start: " + outcome.error().message, -1};
    if (outcome->timed_out) return {outcome->output, -1};
    return {outcome->output, outcome->exit_code};
  }

  vontrel::testing::TempFolder folder_{"vontrel-pagebake"};
  // Initialised from folder_, so it must stay declared after it.
  const fs::path dir_ = folder_.path();
};

// A process status keeps only the low 8 bits of -1.
constexpr int kFatal = 255;  // exit status -1

struct ErrorCase {
  std::string label;
  std::optional<std::string> list;  // written as list.txt when present
  std::string args;
  std::string printed;  // after the banner, and after the list summary once the list was read
};

// Each expected text ends in the "dtrap" of fatal_stop. A missing option parameter also starts
// with one, because missing_parameter calls debug_trap before its message.
TEST_F(PagebakeTest, EveryFatalErrorPrintsItsMessageAndStopsWithMinusOne) {
  // One more than the 31 characters that names and paths may have.
  const std::string long_name(32, 'x');
  const ErrorCase cases[] = {
      {"no list file", std::nullopt, "",
       "You must specify an input list file on the command line \n" + kUsage + "dtrap"},
      {"option without parameter", std::nullopt, "-o", "dtraperror: arg 'o' requires a parameter\ndtrap"},
      {"list taken as parameter", std::nullopt, "-o list.txt",
       "You must specify an input list file on the command line \n" + kUsage + "dtrap"},
      {"argument without dash", "a.txt\n", "x list.txt",
       "all command line args must start with '-'\n" + kUsage + "dtrap"},
      {"per-file option on command line", "a.txt\n", "-e list.txt", "Cmd line arg 'e' not valid\n" + kUsage + "dtrap"},
      {"list cannot be opened", std::nullopt, "nope.txt",
       "Unable to open input list file nope.txt \n" + kUsage + "dtrap"},
      {"unknown option in list shows the rest of the line", "a.txt -z foo\n", "list.txt",
       "Cmd line arg 'z foo\n' not valid\n" + kUsage + "dtrap"},
      {"unknown C type", "v -e long x\n", "list.txt", "Unhandled C type in expression: long x\ndtrap"},
      {"C expression without its expression", "v -e int\n", "list.txt",
       "dtraperror: arg 'e' requires a parameter\ndtrap"},
      {"routine name too long", "a.txt -s " + long_name + "\n", "list.txt",
       "command line arg '" + long_name + "' too long\ndtrap"},
      {"file name too long on the command line", std::nullopt, "-o " + long_name + " list.txt",
       "command line arg '" + long_name + "' too long\ndtrap"},
      {"list path too long", long_name + "\n", "list.txt", "list file path '" + long_name + "' too long\ndtrap"},
      {"input file missing", "missing.htm\n", "list.txt", "Fatal: Unable to open input file 'missing.htm'\ndtrap"},
      {"input tag in a form without type", "f.htm\n", "list.txt", "form has no name\ndtrap"},
      {"a line of blanks is an entry with an empty path", "a.txt\n  \n", "list.txt",
       "Fatal: Unable to open input file ''\ndtrap"},
  };
  // Has a form with a name and an input without a type, which stops the run in tags_scan.
  write("f.htm", "<form name=a action=b><input name=x></form>");
  // Must be readable for the case with a line of blanks: entry 1 is written first, and only entry
  // 2 with its empty path fails to open.
  write("a.txt", "a");
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the list left by the case before, so that cases without one really run without it.
    fs::remove(dir_ / "list.txt");
    if (c.list) write("list.txt", *c.list);
    Outcome outcome = run(c.args);
    std::string summary;
    // The summary names the number of entries and varies by case, so the line after the banner is
    // cut out of the actual output and put into the expectation.
    if (outcome.printed.find("Read list of") != std::string::npos) {
      // Errors found while generating come after the list was read.
      summary = outcome.printed.substr(kBanner.size(), outcome.printed.find('\n', kBanner.size()) + 1 - kBanner.size());
    }
    EXPECT_EQ(outcome.printed, kBanner + summary + c.printed);
    EXPECT_EQ(outcome.status, kFatal);
  }
}

// The header is file 1 and out0.c to out23.c are files 2 to 25, so out24.c is the 26th and stops
// the run in the first pass.
TEST_F(PagebakeTest, TwentySixthOutputFileIsRefused) {
  std::string list;
  for (int i = 0; i < 26; ++i) {
    std::string number = std::to_string(i);
    std::string name = "f";
    name += number;
    write(name, "x");
    list += name;
    list += " -o out";
    list += number;
    list += ".c\n";
  }
  write("list.txt", list);
  Outcome outcome = run("list.txt");
  EXPECT_EQ(outcome.printed, kBanner + "Read list of 26 files from list.txt; generating output...\n" +
                                 "dtrapError: exceeded allowed number of output files (25)\ndtrap");
  EXPECT_EQ(outcome.status, kFatal);
  EXPECT_TRUE(fs::exists(dir_ / "out23.c"));  // files written so far stay
}

TEST_F(PagebakeTest, PlainFileOfThirteenBytesWithGlobalAuthentication) {
  write("a.txt", "Hello, world!");
  // The comment, the CR LF line and the empty line are skipped and not counted, so a.txt is entry
  // 1 and its array is a_txt1.
  write("list.txt", "# comment\n\r\n\na.txt\n");
  Outcome outcome = run("-a list.txt");
  EXPECT_EQ(outcome.printed, kBanner + "Read list of 1 files from list.txt; generating output...\n");
  EXPECT_EQ(outcome.status, 0);
  // Thirteen bytes show the line break after the twelfth value: 0x21 stands alone on the second
  // line. The global -a reaches the entry as EMF_AUTH, and the last row links to NULL.
  EXPECT_EQ(read("wsfdata.c"), "/* wsfdata.c\n" + kDataPrelude + "#include \"wsfdata.h\"\n\n\n" +
                                   "unsigned char a_txt1[] = {\n"
                                   "0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x2c, 0x20, 0x77, 0x6f, 0x72, 0x6c, 0x64, \n"
                                   "0x21, \n};\n\n"
                                   "em_file efslist[1] = {\n"
                                   "{\tNULL,   /* list link */\n"
                                   "\t\"a.txt\",   /* name of file */\n"
                                   "   a_txt1,   /* C data array */\n"
                                   "   13,        /* length of original file data */\n"
                                   "   NULL,        /* SSI/CGI data routine */\n"
                                   "\t(EMF_AUTH ),\t/* flags  */\n},\n"
                                   "};\n\n");
  EXPECT_EQ(read("wsfdata.h"), "/* wsfdata.h\n * \n * This file was created by an automated utility. \n"
                               " * It is not intended for manual editing\n */\n\n"
                               "extern em_file efslist[1];\n\n"
                               "extern  unsigned char a_txt1[13];\n");
  // The code file is opened even when no entry needs a routine, so it holds just its opening text.
  EXPECT_EQ(read("wsfcode.c"), "/* wsfcode.c\n" + kDataPrelude + "#include \"wsfdata.h\"\n\n\n");
}

TEST_F(PagebakeTest, PerFileOptionsMarkOnlyTheirEntryAndNamesAreMatchedWhole) {
  // Zero bytes give an array with no values and the length 0.
  write("empty", "");
  // The backslash is an ordinary character of the file name here; in the array name it and the dot
  // become underscores.
  write("dir\\a.b", "z");
  // "out.c" is the beginning of "out.cpp", so a comparison by prefix would put both arrays in one
  // file. Only the first entry has -a.
  write("list.txt", "empty -a -o out.c\ndir\\a.b -o out.cpp\n");
  Outcome outcome = run("list.txt");
  EXPECT_EQ(outcome.status, 0) << outcome.printed;
  EXPECT_EQ(read("out.c"),
            "/* out.c\n" + kDataPrelude + "#include \"wsfdata.h\"\n\n\n" + "unsigned char empty1[] = {\n\n};\n\n");
  EXPECT_EQ(read("out.cpp"), "/* out.cpp\n" + kDataPrelude + "#include \"wsfdata.h\"\n\n\n" +
                                 "unsigned char dir_a_b2[] = {\n0x7a, \n};\n\n");
  // A per-file -o moves only the arrays; the table stays in the default data file.
  std::string table = read("wsfdata.c");
  EXPECT_NE(table.find("   empty1,   /* C data array */\n   0,        /* length of original file data */\n"
                       "   NULL,        /* SSI/CGI data routine */\n\t(EMF_AUTH ),"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("   dir_a_b2,   /* C data array */\n   1,        /* length of original file data */\n"
                       "   NULL,        /* SSI/CGI data routine */\n\t(0x0000),"),
            std::string::npos)
      << table;
}

TEST_F(PagebakeTest, FormHandlerStubFetchesTheNamedInputsOfItsForm) {
  write("page.htm", "<html><FORM name=login action=login.cgi><input type=text name=First-Name value=bob>"
                    "<input type=\"submit\" name=\"SUBMIT\"><input type=password name=pw></form>"
                    "<form name=other action=nowhere></form></html>");
  write("list.txt", "page.htm\nlogin.cgi -s first -f do_login\nstat -p do_push\n");
  Outcome outcome = run("list.txt");
  // The SSI bit wins over the form bit, so no form stub uses the login form.
  EXPECT_EQ(outcome.printed, kBanner + "Read list of 3 files from list.txt; generating output...\n" +
                                 "Warning: no form handler defined for form nowhere" +
                                 "Warning: no form handler defined for form login.cgi");
  EXPECT_EQ(outcome.status, 0);
  std::string code = read("wsfcode.c");
  // -s then -f: both bits, the second name; the SSI bit picks the SSI stub.
  EXPECT_NE(code.find("\n/* SSI\n *\n * do_login routine stub\n */\n\nint\ndo_login(wi_sess * sess, EOFILE * eofile)\n"
                      "{\n   /* Add your code here */\n   return 0;\n}\n\n\n"),
            std::string::npos)
      << code;
  EXPECT_NE(code.find("\n/* PUSH\n *\n * do_push routine stub"), std::string::npos);
  std::string header = read("wsfdata.h");
  EXPECT_NE(header.find("\nchar *  do_login(wi_sess * sess, EOFILE * eofile);\n"), std::string::npos);
  EXPECT_NE(header.find("\nint     do_push(wi_sess * sess, EOFILE * eofile);\n"), std::string::npos);
  EXPECT_NE(read("wsfdata.c").find("\t(EMF_SSI | EMF_FORM ),\t/* flags  */\n"), std::string::npos);
}

TEST_F(PagebakeTest, FormStubListsInputsMostRecentFirstWithoutSubmit) {
  // The submit input is left out because of its name, not its type. The values show both ways of
  // writing them: bob ends at the '>', and 'x' at its closing quote.
  write("page.htm", "<form name=login action=login.cgi><input type=text name=First-Name value=bob>"
                    "<input type=submit name=submit><input type=password name=pw value='x'></form>");
  // missing.cgi has no form with that action, which gives a warning and an almost empty stub but
  // not a failed run.
  write("list.txt", "page.htm\nlogin.cgi -f do_login\nmissing.cgi -f do_missing\n");
  Outcome outcome = run("list.txt");
  EXPECT_EQ(outcome.printed,
            kBanner + "Read list of 3 files from list.txt; generating output...\n" +
                "dtrapWARNING - form action file missing.cgi not referenced in any input html file.\n");
  EXPECT_EQ(outcome.status, 0);
  std::string code = read("wsfcode.c");
  // pw was found last and so comes first. The C name first_name is lower case with an underscore,
  // while wi_formvalue gets First-Name as the page wrote it.
  EXPECT_NE(code.find("/* do_login\n *\n * Stub routine for form processing\n * \n"
                      " * Returns NULL if OK, else error message.\n */\n\n"
                      "char *\ndo_login(wi_sess * sess, EOFILE * eofile)\n{\n"
                      "   char *   pw;\n   char *   first_name;\n\n"
                      "   pw = wi_formvalue(sess, \"pw\");   /* default: x */\n"
                      "   first_name = wi_formvalue(sess, \"First-Name\");   /* default: bob */\n\n"
                      "\n   return NULL;\n}\n\n\n"),
            std::string::npos)
      << code;
  EXPECT_NE(code.find("/* WARNING - form action file missing.cgi not referenced in any input html file. */\n"
                      "\n   return NULL;\n}\n\n\n"),
            std::string::npos);
}

TEST_F(PagebakeTest, CExpressionsGiveOneCaseAndOneDefineEachInListOrder) {
  // "chars" and "integer" are accepted because only the first three characters are compared. The
  // words after 1+2 are ignored, since a C expression ends the reading of its line.
  write("list.txt", "hits -e u_long 1+2 ignored words\nname -e chars \"sys\"\ncount -e integer 7\n");
  Outcome outcome = run("list.txt");
  EXPECT_EQ(outcome.status, 0) << outcome.printed;
  std::string code = read("wsfcode.c");
  EXPECT_NE(code.find("int\nwi_cvariables(wi_sess * sess, int token)\n{\n   int   e;\n\n   switch(token)\n   {\n"
                      "   case HITS1:\n      e = wi_putlong(sess, (u_long)(1+2));\n      break;\n"
                      "   case NAME2:\n      e = wi_putstring(sess, (char*)(\"sys\"));\n      break;\n"
                      "   case COUNT3:\n      e = wi_putlong(sess, (int)(7));\n      break;\n"
                      "   }\n   return e;\n}\n\n"),
            std::string::npos)
      << code;
  std::string header = read("wsfdata.h");
  // Names are padded to 32 columns and followed by one blank, so the numbers line up. Each number
  // is the entry's place in the list, counted from 1.
  EXPECT_NE(header.find("\n\n#define  HITS1                            1\n"
                        "#define  NAME2                            2\n"
                        "#define  COUNT3                           3\n\n\n"),
            std::string::npos)
      << header;
  // The length field carries the token instead of a byte count; a C expression has no array and no
  // routine.
  EXPECT_NE(read("wsfdata.c")
                .find("   NULL,\t     /* name of data array */\n   HITS1,\t     /* overload length w/ token */\n"
                      "   NULL,\t     /* SSI/CGI data routine */\n\t(EMF_CEXP ),\t/* flags  */\n"),
            std::string::npos);
}

TEST_F(PagebakeTest, PathWithQuoteOrBackslashIsEscapedInTheTable) {
  // The C++ literal stands for the name a"b\c; in list.txt it is a single token because it holds
  // no blank.
  write("a\"b\\c", "q");
  write("list.txt", "a\"b\\c\n");
  Outcome outcome = run("list.txt");
  EXPECT_EQ(outcome.status, 0) << outcome.printed;
  EXPECT_NE(read("wsfdata.c").find("\t\"a\\\"b\\\\c\",   /* name of file */\n"), std::string::npos);
}

// The generated sources compile against the embedded web server's interface.
TEST_F(PagebakeTest, GeneratedSourcesCompile) {
  // A reduced interface for the generated code. The fields of em_file must keep the order in which
  // efslist_block_write writes a row: link, name, data, length, routine, flags.
  write("websys.h",
        "#include <stddef.h>\n"
        "typedef unsigned long u_long;\n"
        "typedef struct wi_sess wi_sess;\n"
        "typedef struct EOFILE EOFILE;\n"
        "typedef struct em_file {\n"
        "  struct em_file *next;\n  const char *name;\n  unsigned char *data;\n  unsigned long length;\n"
        "  void *routine;\n  unsigned flags;\n} em_file;\n"
        "#define EMF_AUTH 1\n#define EMF_SSI 4\n#define EMF_CEXP 8\n#define EMF_PUSH 16\n#define EMF_FORM 32\n");
  // Uses wi_sess and u_long from websys.h, which the generated files include first.
  write("webio.h", "char *wi_formvalue(wi_sess *sess, const char *name);\n"
                   "int wi_putlong(wi_sess *sess, u_long value);\n"
                   "int wi_putstring(wi_sess *sess, char *text);\n");
  write("webfs.h", "extern em_file efslist[];\n");
  // The form's action equals the entry post.cgi, so on_post declares and fetches a variable for
  // the input user.
  write("page.htm", "<form name=f action=post.cgi><input type=text name=user></form>");
  // Entries of every kind: plain, form, SSI, push and two C expressions, so that each shape of
  // table row reaches the compiler.
  write("list.txt",
        "page.htm -a\npost.cgi -f on_post\nlive.ssi -s on_ssi\nfeed -p on_push\nn -e int 42\ns -e char* \"x\"\n");
  Outcome outcome = run("list.txt");
  ASSERT_EQ(outcome.status, 0) << outcome.printed;
  // -Werror turns any remaining warning into a failure. The unused-variable warnings are off
  // because a stub fetches form values that it does not use yet. -c only compiles, so the wi_
  // functions need declarations but no definitions.
  Outcome compiled = shell(
      "gcc -std=c99 -Wall -Werror -Wno-unused-variable -Wno-unused-but-set-variable -Wno-unused-parameter -c wsfdata.c wsfcode.c 2>&1");
  EXPECT_EQ(compiled.status, 0) << compiled.printed;
}

}  // namespace
