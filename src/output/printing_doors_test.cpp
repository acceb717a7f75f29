// The printing commands and routes against the spooler's test double, the
// system's real font configuration and a recording link opener.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "commands/test_support.hpp"
#include "output/command_bindings.hpp"
#include "output/routes.hpp"
#include "platform/core/fake_printing.hpp"
#include "shared/base64.hpp"

namespace vontrel::output {
namespace {

namespace fs = std::filesystem;
using commands::testing::ok;
using commands::testing::rejected;

// The cast is unchecked, so the state must have been built with a FakePrinting, as both fixtures
// here do. The names are picked to collide: "POS" is part of two of them, while "POS-80" is one
// name in full and the start of another. The default printer refuses jobs, so a test that wants a
// default print to succeed must clear `rejecting` first. The returned pointer is owned by the
// state and is valid only as long as it.
platform::FakePrinting* installed_printers(PrintingState& state) {
  auto& fake = static_cast<platform::FakePrinting&>(state.spooler());
  fake.printers = {"POS-80", "POS-80 (Copy 1)", "Office"};
  fake.default_printer = "Office";
  fake.rejecting["Office"] = "The printer is not accepting jobs.";
  fake.media_by_printer["POS-80"] = {{"iso_a4_210x297mm", "A4", 21000, 29700},
                                     {"oe_roll_80x200mm", "80 x 200mm", 8000, 20000}};
  return &fake;
}

class PrintingCommands : public commands::testing::DispatcherFixture {
 protected:
  // The body runs once the members are built, so `printing` already holds its spooler here.
  // `spooler` is a view into it that lets tests set up printers and read the jobs afterwards.
  PrintingCommands() : DispatcherFixture({command_bindings()}) {
    spooler = installed_printers(printing);
    state.add(printing);
  }
  PrintingState printing{std::make_unique<platform::FakePrinting>()};
  platform::FakePrinting* spooler;
};

// Follows one request from base64 text to the submitted job. The name "[pos-80]" loses its
// brackets and case and then equals "POS-80" exactly, so the copy, which also contains it, does
// not make it ambiguous.
TEST_F(PrintingCommands, PdfGoesToTheResolvedPrinterWithItsOptions) {
  const std::string pdf = "%PDF-1.4 receipt";
  auto reply = call("print_pdf", {{"req",
                                   {{"pdfBase64", shared::base64_encode(pdf)},
                                    {"printer", "[pos-80]"},
                                    {"opts", {{"scale", "noscale"}, {"paperKind", "9"}}}}}});
  // The reply names the printer as installed, not as the request spelled it.
  EXPECT_EQ(reply, ok(R"({"ok":true,"printer":"POS-80","cancelled":false,"error":null})"));
  ASSERT_EQ(spooler->jobs.size(), 1u);
  EXPECT_EQ(spooler->jobs[0].printer, "POS-80");
  EXPECT_EQ(spooler->jobs[0].format, "application/pdf");
  EXPECT_EQ(spooler->jobs[0].document, pdf);
  // Vectors compare in order, so this also fixes the sequence: scaling first, then media. The text
  // "9" counts as paper kind 9, which stands for the A4 media name.
  EXPECT_EQ(spooler->jobs[0].options,
            (std::vector<platform::JobOption>{{"print-scaling", "none"}, {"media", "iso_a4_210x297mm"}}));
}

// A print that fails is still a command that succeeded: the replies are compared through ok(), and
// the failure is told by "ok":false and the error text inside.
TEST_F(PrintingCommands, PdfFailuresAnswerInTheReply) {
  struct Case {
    Json req;
    const char* reply;
  };
  // "QQ=" has three characters, which is no multiple of four, and the message gives that length.
  // The empty documents decode without error, so those cases get as far as the printer. "POS" is
  // contained in two installed names and is refused rather than guessed, and the last case names
  // no printer, so it reaches the refusing default.
  const Case cases[] = {
      {{{"pdfBase64", "QQ="}, {"printer", "POS-80"}},
       R"({"ok":false,"printer":null,"cancelled":false,"error":"Invalid input length: 3"})"},
      {{{"pdfBase64", ""}, {"printer", "POS"}},
       R"({"ok":false,"printer":null,"cancelled":false,"error":"Printer name 'POS' matches multiple installed printers: POS-80, POS-80 (Copy 1)."})"},
      {{{"pdfBase64", ""}, {"printer", "Bar"}},
       R"({"ok":false,"printer":null,"cancelled":false,"error":"Printer name 'Bar' was not found."})"},
      // A refusing queue is a failure, never a printed job.
      {{{"pdfBase64", ""}, {"printer", "office"}},
       R"({"ok":false,"printer":null,"cancelled":false,"error":"The printer is not accepting jobs."})"},
      {{{"pdfBase64", ""}},
       R"({"ok":false,"printer":null,"cancelled":false,"error":"The printer is not accepting jobs."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("print_pdf", {{"req", c.req}}), ok(c.reply)) << c.req.dump();
  EXPECT_TRUE(spooler->jobs.empty());
  // A missing required field is different: the arguments cannot be read, so the command itself is
  // rejected and there is no print reply.
  EXPECT_EQ(call("print_pdf", {{"req", {{"printer", "x"}}}}),
            rejected("invalid args `req` for command `print_pdf`: missing field `pdfBase64`"));
}

TEST_F(PrintingCommands, DefaultPrinterKeepsTheRequestedValue) {
  // Office, the default, refuses jobs in the fixture. Without this line all three requests would
  // fail before their replies could show the printer value.
  spooler->rejecting.clear();
  // Three ways to ask for the default printer, each echoed differently: an absent name as null,
  // blanks as the same blanks, and empty brackets as an empty string.
  const std::pair<Json, const char*> cases[] = {
      {{{"pdfBase64", ""}}, "null"},
      {{{"pdfBase64", ""}, {"printer", "  "}}, R"("  ")"},
      {{{"pdfBase64", ""}, {"printer", "[]"}}, R"("")"},
  };
  for (const auto& [req, printer] : cases)
    EXPECT_EQ(call("print_pdf", {{"req", req}}),
              ok(std::string(R"({"ok":true,"printer":)") + printer + R"(,"cancelled":false,"error":null})"));
  // The documents are empty, yet three jobs arrive: a PDF print submits a job even without bytes,
  // unlike a raw print. The reply echoes the request, but the job carries the real printer's name.
  ASSERT_EQ(spooler->jobs.size(), 3u);
  for (const auto& job : spooler->jobs) EXPECT_EQ(job.printer, "Office");
}

TEST_F(PrintingCommands, SavePathWritesWhereTheUserChose) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("vontrel-save-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Chosen without an extension on purpose: the file must appear as order.pdf, and the reply must
  // name that path.
  app.save_dialog.choice = folder / "order";
  // The save path is recognised despite the blanks around the name and its lower case. The
  // suggested name must be the last part of the Windows path, "Receipt 12.pdf", even though the
  // test runs where a backslash is no separator.
  const Json req = {{"pdfBase64", shared::base64_encode("%PDF")},
                    {"printer", " microsoft print to pdf "},
                    {"opts", {{"fileName", "C:\\out\\Receipt 12.pdf"}}}};
  // For a saved file the reply's `printer` holds the path written, not a printer name.
  EXPECT_EQ(call("print_pdf", {{"req", req}}),
            ok(R"({"ok":true,"printer":")" + (folder / "order.pdf").string() + R"(","cancelled":false,"error":null})"));
  std::ifstream saved(folder / "order.pdf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "%PDF");
  EXPECT_EQ(app.save_dialog.titles, std::vector<std::string>{"Save Receipt PDF"});
  EXPECT_EQ(app.save_dialog.suggested_names, std::vector<std::string>{"Receipt 12.pdf"});
  ASSERT_EQ(app.save_dialog.filters.size(), 1u);
  EXPECT_EQ(app.save_dialog.filters[0].extensions, std::vector<std::string>{"pdf"});

  // No choice means the user closed the dialog. That is neither success nor error: `cancelled` is
  // true, `error` is null, and the printer comes back exactly as requested, blanks included.
  app.save_dialog.choice.reset();
  EXPECT_EQ(call("print_pdf", {{"req", req}}),
            ok(R"({"ok":false,"printer":" microsoft print to pdf ","cancelled":true,"error":null})"));

  // The parent folder does not exist, so the write must fail. Only the start of the message is
  // compared, because the rest is the reason for the failure.
  app.save_dialog.choice = folder / "missing" / "order.pdf";
  auto failed = call("print_pdf", {{"req", req}});
  EXPECT_NE(failed.text.find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(failed.text.find("Unable to save " + (folder / "missing" / "order.pdf").string() + ": "),
            std::string::npos);

  // Without a main window the answer is an error and not a cancellation, so a caller can tell the
  // two apart.
  app.save_dialog.main_window = false;
  EXPECT_EQ(
      call("print_pdf", {{"req", req}}),
      ok(R"({"ok":false,"printer":null,"cancelled":false,"error":"The main window is unavailable for PDF saving."})"));
  // A near name is a printer, not the save path.
  EXPECT_EQ(
      call("print_pdf", {{"req", {{"pdfBase64", ""}, {"printer", "Microsoft Print to PDF (copy)"}}}}),
      ok(R"J({"ok":false,"printer":null,"cancelled":false,"error":"Printer name 'Microsoft Print to PDF (copy)' was not found."})J"));
  // Nothing in this test, saved, cancelled or failed, may reach the spooler.
  EXPECT_TRUE(spooler->jobs.empty());
  fs::remove_all(folder);
}

TEST_F(PrintingCommands, RawBytesGoUnchangedUnderTheirName) {
  // The length is given because the third byte is NUL: built from the literal alone, the string
  // would end after two bytes. The last byte is above 0x7F and so also shows that the data is not
  // treated as text.
  const std::string bytes("\x1b\x70\x00\x19\xfa", 5);
  struct Case {
    Json req;
    const char* reply;
    const char* title;
  };
  // An absent document name gets the default title, while an empty one is a value of its own and
  // stays empty.
  const Case cases[] = {
      {{{"dataBase64", shared::base64_encode(bytes)}, {"printer", "POS-80"}},
       R"({"ok":true,"printer":"POS-80","cancelled":false,"error":null})",
       "VONTREL Raw Command"},
      {{{"dataBase64", shared::base64_encode(bytes)}, {"printer", "POS-80"}, {"docName", ""}},
       R"({"ok":true,"printer":"POS-80","cancelled":false,"error":null})",
       ""},
      {{{"dataBase64", shared::base64_encode(bytes)}, {"printer", "POS-80"}, {"docName", "Drawer"}},
       R"({"ok":true,"printer":"POS-80","cancelled":false,"error":null})",
       "Drawer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("print_raw", {{"req", c.req}}), ok(c.reply)) << c.req.dump();
    // Fatal on purpose, since back() on an empty vector is undefined.
    ASSERT_FALSE(spooler->jobs.empty());
    EXPECT_EQ(spooler->jobs.back().document, bytes);
    EXPECT_EQ(spooler->jobs.back().format, "application/vnd.cups-raw");
    EXPECT_EQ(spooler->jobs.back().title, c.title);
  }
  // The first case has two faults, a bad symbol and a blank printer, and must report the symbol:
  // decoding comes first. "*" is character 42 and stands at offset 1. The last case carries no
  // bytes, so its error comes from the check that the printer exists, not from submitting a job.
  const std::pair<Json, const char*> failures[] = {
      {{{"dataBase64", "Y*=="}, {"printer", "  "}},
       R"({"ok":false,"printer":null,"cancelled":false,"error":"Invalid symbol 42, offset 1."})"},
      {{{"dataBase64", ""}, {"printer", "  "}},
       R"({"ok":false,"printer":null,"cancelled":false,"error":"Missing printer"})"},
      {{{"dataBase64", ""}}, R"({"ok":false,"printer":null,"cancelled":false,"error":"Missing printer"})"},
      // Used exactly as received: no trimming, no matching.
      {{{"dataBase64", ""}, {"printer", "POS-80 "}},
       R"({"ok":false,"printer":null,"cancelled":false,"error":"The printer or class does not exist."})"},
  };
  for (const auto& [req, reply] : failures) EXPECT_EQ(call("print_raw", {{"req", req}}), ok(reply)) << req.dump();
  // The three jobs are those of the successful cases; no failure added one.
  EXPECT_EQ(spooler->jobs.size(), 3u);
}

TEST_F(PrintingCommands, PrinterList) {
  // The spooler's own default is Office, yet the reply says POS-80: the value reported is not
  // simply the spooler's setting.
  EXPECT_EQ(
      call("printers_list"),
      ok(R"J({"printers":["POS-80","POS-80 (Copy 1)","Office"],"defaultPrinter":"POS-80","raw":[],"error":null})J"));
  // The fake's default is still Office here, but with no printers installed the reply must not
  // name one.
  spooler->printers.clear();
  EXPECT_EQ(call("printers_list"), ok(R"({"printers":[],"defaultPrinter":"","raw":[],"error":null})"));
  // An unreachable spooler leaves the shape of the reply unchanged: an empty list, with the reason
  // in `error`.
  spooler->list_failure = "Unable to reach the print spooler";
  EXPECT_EQ(call("printers_list"),
            ok(R"({"printers":[],"defaultPrinter":"","raw":[],"error":"Unable to reach the print spooler"})"));
}

// Runs the route handlers directly, without a server or a socket. The router's handlers refer to
// `printing`, and `printing` keeps a plain pointer to `save_dialog`, so requests may be sent only
// while the fixture is alive.
class PrintingRoutes : public ::testing::Test {
 protected:
  PrintingRoutes() {
    spooler = installed_printers(printing);
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(add_routes(router, printing));
    printing.attach_save_dialog(&save_dialog);
  }

  // The query goes in its own argument without the "?", since the router finds a route by method
  // and path alone. A path without a route is recorded with ADD_FAILURE, which, unlike an ASSERT,
  // is allowed in a function that returns a value. The empty response then makes the caller's
  // checks fail too, instead of a null route being followed.
  http_api::Response send(const char* method, const char* path, std::string body = {}, std::string query = {}) {
    http_api::Request request;
    request.method = method;
    request.path = path;
    request.query = std::move(query);
    request.headers.add("content-type", "application/json");
    request.body = std::move(body);
    const http_api::Route* route = router.find(method, path);
    if (route == nullptr) {
      ADD_FAILURE() << method << ' ' << path << " is not routed";
      return {};
    }
    return route->handler(request);
  }

  http_api::Router router;
  PrintingState printing{std::make_unique<platform::FakePrinting>()};
  platform::FakePrinting* spooler;
  commands::testing::ScriptedSaveDialog save_dialog;
};

TEST_F(PrintingRoutes, PrintAndPrintRaw) {
  // "JVBERg==" is "%PDF" in base64. The width does not choose any paper; its presence alone turns
  // scaling off, which is why the job below has one option and no media.
  auto printed = send("POST", "/print", R"J({"pdfBase64":"JVBERg==","printer":"POS-80 (copy 1)","widthMm":80})J");
  EXPECT_EQ(printed.status, 200);
  EXPECT_EQ(printed.body, R"J({"ok":true,"printer":"POS-80 (Copy 1)","cancelled":false,"error":null})J");
  ASSERT_EQ(spooler->jobs.size(), 1u);
  EXPECT_EQ(spooler->jobs[0].document, "%PDF");
  EXPECT_EQ(spooler->jobs[0].options, (std::vector<platform::JobOption>{{"print-scaling", "none"}}));

  // Both data fields are set to show which one counts: `data` decodes to ESC and "p", while
  // `dataBase64` would have given "A".
  auto raw = send("POST", "/print-raw", R"({"data":"G3A=","dataBase64":"QQ==","printer":"POS-80","docName":""})");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, R"({"ok":true,"printer":"POS-80","cancelled":false,"error":null})");
  ASSERT_EQ(spooler->jobs.size(), 2u);
  EXPECT_EQ(spooler->jobs[1].document, "\x1bp");
  EXPECT_EQ(spooler->jobs[1].title, "");

  save_dialog.choice.reset();
  auto cancelled = send("POST", "/print", R"({"pdfBase64":"","printer":"Microsoft Print to PDF"})");
  EXPECT_EQ(cancelled.body, R"({"ok":false,"printer":"Microsoft Print to PDF","cancelled":true,"error":null})");
  // A body that is not JSON is refused before any print begins, so it gets an HTTP error rather
  // than a print reply.
  EXPECT_EQ(send("POST", "/print", "{broken").status, 400);
}

TEST_F(PrintingRoutes, PrintersAndPaperSizes) {
  EXPECT_EQ(send("GET", "/printers").body,
            R"J({"printers":["POS-80","POS-80 (Copy 1)","Office"],"defaultPrinter":"POS-80","raw":[],"error":null})J");
  auto sizes = send("GET", "/printer-paper-sizes", {}, "printer=POS-80");
  EXPECT_EQ(sizes.status, 200);
  // Sizes pass through whole hundredths of an inch, hence 210.1 for a 210 mm width: 21000
  // hundredths of a millimetre are 826.8 hundredths of an inch, rounded to 827, which is 210.06
  // mm. The roll has no known paper kind and reports 0.
  EXPECT_EQ(sizes.body, R"({"sizes":[{"name":"A4","widthMm":210.1,"heightMm":296.9,"rawKind":9},)"
                        R"({"name":"80 x 200mm","widthMm":80.0,"heightMm":199.9,"rawKind":0}]})");
  // "+" and "%20" both decode to a space, so the parameter is present but blank.
  auto blank = send("GET", "/printer-paper-sizes", {}, "printer=+%20");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body, R"({"error":"Missing printer parameter"})");
  // A printer the spooler does not know is answered with 500 and the spooler's own words; 400 is
  // kept for a parameter that is missing or blank.
  auto unknown = send("GET", "/printer-paper-sizes", {}, "printer=Nope");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.body, R"({"error":"The printer or class does not exist."})");
  EXPECT_EQ(send("GET", "/printer-paper-sizes", {}, "").status, 400);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  // The old value is copied at once, because setenv may invalidate the pointer that getenv
  // returned. The change holds for the whole process, not just this test's code.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // An empty optional means the variable did not exist before. It is then removed again, since
    // an empty value is not the same as none.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a pointer, not copied, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(PrintingRoutes, SystemFontsFromFontconfigOrTheFallback) {
  // The fonts depend on the machine, so only the list's shape and order are checked. The fallback
  // list below is not sorted, as "monospace" comes before "Arial", so passing the order check
  // means these names came from Fontconfig.
  auto fonts = Json::parse(send("GET", "/system-fonts").body);
  ASSERT_TRUE(fonts["fonts"].is_array());
  EXPECT_FALSE(fonts["fonts"].empty());
  EXPECT_TRUE(std::is_sorted(fonts["fonts"].begin(), fonts["fonts"].end()));

  const fs::path empty = fs::temp_directory_path() / ("vontrel-fonts-" + std::to_string(::getpid()) + ".conf");
  // A valid configuration that names no font folder, so that Fontconfig finds nothing. The
  // temporary stream closes at the end of the statement, which puts the text on disk before the
  // request reads it.
  std::ofstream(empty) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  {
    // The second request runs in the same process as the first and must already follow the new
    // file, so the font list may not be kept from one request to the next. The inner scope
    // restores the variable before the file is removed.
    ScopedVariable config("FONTCONFIG_FILE", empty.string());
    EXPECT_EQ(send("GET", "/system-fonts").body,
              R"({"fonts":["monospace","Arial","Segoe UI","Courier New","Times New Roman"]})");
  }
  fs::remove(empty);
}

TEST_F(PrintingRoutes, OpenUrlStartsTheOpenerWithOneArgument) {
  const fs::path folder = fs::temp_directory_path() / ("vontrel-opener-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path record = folder / "argument";
  {
    // A script in the opener's place that records how many arguments it got and the first of them.
    // It writes to a ".part" file and then renames it, so the wait below never sees a half-written
    // record. The scope closes the stream before the script is started: Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream opener(folder / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << ".part'\nmv '" << record.string()
           << ".part' '" << record.string() << "'\n";
  }
  fs::permissions(folder / "xdg-open", fs::perms::owner_all);
  // The folder comes first so that this script is found before any installed opener. The system
  // folders stay in the path because the script needs `mv`.
  ScopedVariable path("PATH", folder.string() + ":/usr/bin:/bin");

  // The outer blanks are trimmed, but "&" and "$(id)" must arrive as they are. If the link passed
  // through a shell, it would be cut at "&" and the command substituted.
  auto opened = send("POST", "/open-url", R"({"url":"  https://example.com/a?b=1&c=$(id) "})");
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, R"({"ok":true})");
  // The record is written by another process and may appear after the reply, so the test polls for
  // it, at most 6000 times 10 ms, or about a minute.
  for (int i = 0; i < 6000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream recorded(record);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}), "1|https://example.com/a?b=1&c=$(id)");

  for (const char* refused : {R"({"url":"HTTPS://example.com"})", R"({"url":"mailto:a@b.c"})"}) {
    auto answer = send("POST", "/open-url", refused);
    EXPECT_EQ(answer.status, 400) << refused;
    EXPECT_EQ(answer.body, R"({"ok":false,"error":"Only http/https URLs can be opened."})");
  }
  fs::remove_all(folder);
  // The path now leads only to the folder just removed, so no opener can be found, and the reply
  // carries the system's text for error 2. The two variables are restored in reverse order, this
  // one first, which brings back the original path at the end.
  ScopedVariable no_opener("PATH", folder.string());
  auto missing = send("POST", "/open-url", R"({"url":"https://example.com"})");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"J({"ok":false,"error":"No such file or directory (os error 2)"})J");
}

}  // namespace
}  // namespace vontrel::output
