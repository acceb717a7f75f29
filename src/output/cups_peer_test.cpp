// The printing doors against a real CUPS server: a private one that
// scripts/peers/cups starts for this test process on a free loopback port,
// whose queues write each job into a file.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>

#include <fstream>
#include <sstream>
#include <thread>

#include "commands/test_support.hpp"
#include "http_api/test_support.hpp"
#include "output/command_bindings.hpp"
#include "output/routes.hpp"
#include "output/webview_print.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/core/process.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/base64.hpp"

namespace vontrel::output {
namespace {

namespace fs = std::filesystem;
using commands::testing::ok;

class CupsPeer {
 public:
  CupsPeer()
      : port_(http_api::test::free_port()),
        dir_(platform::temp_folder() / ("vontrel-cups-" + std::to_string(platform::current_process_id()))) {
    started_ = run("start");
  }
  ~CupsPeer() { run("stop"); }
  bool started() const { return started_; }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

  // The bytes the printer received for the queue's only job so far, and
  // that job's number; waits for the job to come out.
  std::pair<std::string, int> delivered(const std::string& queue) const {
    for (int i = 0; i < 300; ++i) {
      for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(queue + "-") && name.find(".part") == std::string::npos &&
            name.find_first_not_of("0123456789", queue.size() + 1) == std::string::npos) {
          std::ifstream in(entry.path(), std::ios::binary);
          return {std::string(std::istreambuf_iterator<char>(in), {}), std::stoi(name.substr(queue.size() + 1))};
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {"<nothing delivered>", 0};
  }
  // Adds a raw queue to the device, as a technician adds the receipt
  // printer's; the spooler's refusal when it fails, else nothing.
  std::optional<std::string> add_raw_queue(const std::string& name, const std::string& device) const {
    platform::ProcessSpec invocation;
    invocation.program = "/usr/sbin/lpadmin";
    invocation.arguments = {"-h", server(), "-p", name, "-E", "-v", device, "-m", "raw"};
    invocation.output = platform::Stream::pipe;
    invocation.errors = platform::Stream::pipe;
    auto outcome = platform::run_process(invocation, {}, std::chrono::seconds(60));
    if (!outcome) return outcome.error().message;
    if (outcome->exit_code != 0) return outcome->errors;
    return std::nullopt;
  }
  void clear_output() const {
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) fs::remove(entry.path());
  }

  // One attribute of a job as text ("" when absent).
  std::string job_attribute(int job, const char* name) const {
    http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) return "<no connection>";
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://" + server() + "/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    // The job's name is shown to its owner only.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = cupsDoRequest(http, request, "/");
    std::string value;
    if (ipp_attribute_t* attribute = response ? ippFindAttribute(response, name, IPP_TAG_ZERO) : nullptr) {
      char text[1024];
      ippAttributeString(attribute, text, sizeof text);
      value = text;
    }
    ippDelete(response);
    httpClose(http);
    return value;
  }

 private:
  bool run(const char* action) const {
    platform::ProcessSpec invocation;
    invocation.program = "/bin/bash";
    invocation.arguments = {std::string(VONTREL_SOURCE_DIR) + "/scripts/peers/cups", action};
    invocation.output = platform::Stream::pipe;
    invocation.errors = platform::Stream::pipe;
    ::setenv("VONTREL_CUPS_TEST_PORT", std::to_string(port_).c_str(), 1);
    ::setenv("VONTREL_CUPS_TEST_DIR", dir_.c_str(), 1);
    auto outcome = platform::run_process(invocation, {}, std::chrono::seconds(60));
    if (!outcome || outcome->exit_code != 0) {
      ADD_FAILURE() << "cups peer " << action << ": " << (outcome ? outcome->errors : outcome.error().message);
      return false;
    }
    return true;
  }

  std::uint16_t port_;
  fs::path dir_;
  bool started_ = false;
};

// A receipt printer on the LAN as the socket backend meets it: a listener
// on a loopback port that takes one connection and keeps what it is sent
// until the backend has finished and shut its side.
class LanPrinter {
 public:
  LanPrinter() : held_(std::make_unique<http_api::test::HeldPort>()) {}
  std::uint16_t port() const { return held_->port(); }
  bool listening() const { return held_->ok(); }

  // The bytes of the next job, or a note of what went wrong.
  std::string next_job() const {
    const int connection = accepted();
    if (connection < 0) return "<no connection from the backend>";
    std::string bytes;
    char buffer[4096];
    for (;;) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 60'000) != 1) {
        bytes += "<the backend did not finish>";
        break;
      }
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(connection);
    return bytes;
  }

 private:
  int accepted() const {
    pollfd incoming{held_->fd(), POLLIN, 0};
    if (::poll(&incoming, 1, 60'000) != 1) return -1;
    return ::accept(held_->fd(), nullptr, nullptr);
  }
  std::unique_ptr<http_api::test::HeldPort> held_;
};

class CupsPrinting : public commands::testing::DispatcherFixture {
 protected:
  CupsPrinting() : DispatcherFixture({command_bindings()}) {
    state.add(printing);
    EXPECT_TRUE(add_routes(router, printing));
  }
  void SetUp() override { ASSERT_TRUE(peer.started()); }

  http_api::Response get(const char* path, std::string query = {}) {
    http_api::Request request;
    request.method = "GET";
    request.path = path;
    request.query = std::move(query);
    return router.find("GET", path)->handler(request);
  }
  http_api::Response post(const char* path, std::string body) {
    http_api::Request request;
    request.method = "POST";
    request.path = path;
    request.headers.add("content-type", "application/json");
    request.body = std::move(body);
    return router.find("POST", path)->handler(request);
  }

  // The hidden web view's print reaches the spooler through GTK's own CUPS
  // client, which finds the server through CUPS_SERVER. False without a
  // display.
  bool web_view_printing_ready() {
    ::setenv("CUPS_SERVER", peer.server().c_str(), 1);
    // GTK asks from this (the main loop's) thread; an earlier test in the
    // same process may have fixed another server for it already.
    cupsSetServer(peer.server().c_str());
    if (!gtk_init_check(nullptr, nullptr)) return false;
    platform::gtk::set_main_thread();
    return true;
  }
  // Prints through the hidden web view, running the main loop until it is done.
  Result<void> print_in_web_view(const records::DirectPrintRequest& request) {
    WebPrintCounters counters;
    auto future = std::async(std::launch::async, [&] { return print_html_direct(counters, request); });
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return future.get();
  }

  CupsPeer peer;
  PrintingState printing{platform::cups_printing(peer.server())};
  http_api::Router router;
};

const std::string pdf_document = [] {
  // A one-page PDF small enough to write down: the filters accept it.
  return std::string(
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 226 566]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
}();

TEST_F(CupsPrinting, PdfJobsCarryTheirOptions) {
  const Json req = {{"pdfBase64", shared::base64_encode(pdf_document)},
                    {"printer", "[VONTREL-PDF]"},
                    {"opts", {{"scale", "noscale"}, {"paperKind", 9}}}};
  EXPECT_EQ(call("print_pdf", {{"req", req}}),
            ok(R"({"ok":true,"printer":"vontrel-pdf","cancelled":false,"error":null})"));
  auto [bytes, job] = peer.delivered("vontrel-pdf");
  EXPECT_NE(bytes.find("%PDF"), std::string::npos);
  EXPECT_EQ(peer.job_attribute(job, "media"), "iso_a4_210x297mm");
  EXPECT_EQ(peer.job_attribute(job, "print-scaling"), "none");
  peer.clear_output();

  auto routed = post("/print", R"({"pdf":")" + shared::base64_encode(pdf_document) +
                                   R"(","printer":"vontrel-pdf","widthMm":80,"paperKind":"1"})");
  EXPECT_EQ(routed.body, R"({"ok":true,"printer":"vontrel-pdf","cancelled":false,"error":null})");
  auto [routed_bytes, routed_job] = peer.delivered("vontrel-pdf");
  EXPECT_NE(routed_bytes.find("%PDF"), std::string::npos);
  EXPECT_EQ(peer.job_attribute(routed_job, "media"), "na_letter_8.5x11in");
  EXPECT_EQ(peer.job_attribute(routed_job, "print-scaling"), "none");
}

TEST_F(CupsPrinting, NamesAndRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"raw", "Printer name 'raw' matches multiple installed printers: vontrel-raw, vontrel-raw-copy-1."},
      {"kitchen", "Printer name 'kitchen' was not found."},
  };
  for (const auto& [printer, error] : cases)
    EXPECT_EQ(call("print_pdf", {{"req", {{"pdfBase64", ""}, {"printer", printer}}}}),
              ok(std::string(R"({"ok":false,"printer":null,"cancelled":false,"error":")") + error + "\"}"));
  // A queue that refuses jobs: the spooler's own text, never ok.
  auto refused = Json::parse(call("print_pdf", {{"req", {{"pdfBase64", ""}, {"printer", "vontrel-rejecting"}}}}).text);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused["error"].is_string() && !refused["error"].get<std::string>().empty()) << refused.dump();
  auto raw_refused = Json::parse(post("/print-raw", R"({"data":"QQ==","printer":"vontrel-rejecting"})").body);
  EXPECT_EQ(raw_refused["ok"], false);
  EXPECT_EQ(raw_refused["error"], refused["error"]);
}

TEST_F(CupsPrinting, RawBytesArriveExactly) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(call("print_raw", {{"req", {{"dataBase64", shared::base64_encode(bytes)}, {"printer", "vontrel-raw"}}}}),
            ok(R"({"ok":true,"printer":"vontrel-raw","cancelled":false,"error":null})"));
  auto [received, job] = peer.delivered("vontrel-raw");
  EXPECT_EQ(received, bytes);
  EXPECT_EQ(peer.job_attribute(job, "job-name"), "VONTREL Raw Command");
  peer.clear_output();

  EXPECT_EQ(post("/print-raw", R"({"dataBase64":"G3AAGfo=","printer":"vontrel-raw-copy-1","docName":"Drawer"})").body,
            R"({"ok":true,"printer":"vontrel-raw-copy-1","cancelled":false,"error":null})");
  auto [drawer, drawer_job] = peer.delivered("vontrel-raw-copy-1");
  EXPECT_EQ(drawer, std::string("\x1bp\x00\x19\xfa", 5));
  EXPECT_EQ(peer.job_attribute(drawer_job, "job-name"), "Drawer");

  peer.clear_output();
  EXPECT_EQ(post("/print-raw", R"({"dataBase64":"QQ==","printer":"vontrel-raw","docName":""})").body,
            R"({"ok":true,"printer":"vontrel-raw","cancelled":false,"error":null})");
  auto [unnamed, unnamed_job] = peer.delivered("vontrel-raw");
  EXPECT_EQ(unnamed, "A");
  EXPECT_EQ(peer.job_attribute(unnamed_job, "job-name"), "");

  // Exactly as received: a trailing space names no queue.
  auto spaced = Json::parse(post("/print-raw", R"({"dataBase64":"","printer":"vontrel-raw "})").body);
  EXPECT_EQ(spaced["ok"], false);

  // No bytes (a number as `data`, an empty text) make no job, which the
  // spooler would refuse: done on a printer it knows, refused on another.
  const char* done = R"({"ok":true,"printer":"vontrel-raw","cancelled":false,"error":null})";
  EXPECT_EQ(post("/print-raw", R"({"data":5,"dataBase64":"QQ==","printer":"vontrel-raw"})").body, done);
  EXPECT_EQ(call("print_raw", {{"req", {{"dataBase64", ""}, {"printer", "vontrel-raw"}}}}), ok(done));
  auto unknown = Json::parse(post("/print-raw", R"({"data":5,"printer":"no-such-queue"})").body);
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_TRUE(unknown["error"].is_string() && !unknown["error"].get<std::string>().empty()) << unknown.dump();
  // The next job is the next number: none was made in between.
  peer.clear_output();
  EXPECT_EQ(post("/print-raw", R"({"dataBase64":"QQ==","printer":"vontrel-raw"})").body, done);
  auto [next, next_job] = peer.delivered("vontrel-raw");
  EXPECT_EQ(next, "A");
  EXPECT_EQ(next_job, unnamed_job + 1);
}

// The road of a receipt printer on the LAN: its queue added with the socket
// backend, a raw job of the program's through the spooler to the printer's
// port, byte for byte.
TEST_F(CupsPrinting, RawJobReachesALanReceiptPrinterThroughTheSocketBackend) {
  LanPrinter printer;
  ASSERT_TRUE(printer.listening());
  const auto refused = peer.add_raw_queue("Receipt80", "socket://127.0.0.1:" + std::to_string(printer.port()));
  ASSERT_FALSE(refused.has_value()) << *refused;

  // Initialise, a line in Malay, Chinese and Tamil, feed and cut.
  const std::string receipt = std::string("\x1b@", 2) + "Terima kasih \u8c22\u8c22 \u0ba8\u0ba9\u0bcd\u0bb1\u0bbf\n" +
                              std::string("\x1b"
                                          "d\x03\x1dV\x00",
                                          6);
  EXPECT_EQ(
      post("/print-raw", R"({"dataBase64":")" + shared::base64_encode(receipt) + R"(","printer":"Receipt80"})").body,
      R"({"ok":true,"printer":"Receipt80","cancelled":false,"error":null})");
  EXPECT_EQ(printer.next_job(), receipt);
}

TEST_F(CupsPrinting, ListsOfPrintersAndPaper) {
  const char* list = R"({"printers":["vontrel-pdf","vontrel-raw","vontrel-raw-copy-1","vontrel-rejecting"],)"
                     R"("defaultPrinter":"vontrel-pdf","raw":[],"error":null})";
  EXPECT_EQ(call("printers_list"), ok(list));
  EXPECT_EQ(get("/printers").body, list);

  auto sizes = get("/printer-paper-sizes", "printer=vontrel-pdf");
  ASSERT_EQ(sizes.status, 200) << sizes.body;
  const Json listed = Json::parse(sizes.body)["sizes"];
  const auto find = [&listed](std::int64_t kind) {
    for (const Json& size : listed)
      if (size["rawKind"] == kind) return size.dump();
    return std::string("<none>");
  };
  EXPECT_EQ(find(9), R"({"name":"A4","widthMm":210.1,"heightMm":296.9,"rawKind":9})");
  EXPECT_EQ(find(1), R"({"name":"Letter","widthMm":215.9,"heightMm":279.4,"rawKind":1})");
  EXPECT_EQ(get("/printer-paper-sizes", "printer=kitchen").status, 500);
}

TEST_F(CupsPrinting, ReceiptHtmlReachesTheQueueAtItsSize) {
  if (!web_view_printing_ready()) GTEST_SKIP() << "no display";
  auto printed = print_in_web_view({"<html><body><p>Receipt 12</p></body></html>", 80, 200, " vontrel-raw "});
  ASSERT_TRUE(printed) << printed.error().message;
  // The raw queue keeps the document as the web view printed it.
  auto [bytes, job] = peer.delivered("vontrel-raw");
  EXPECT_EQ(peer.job_attribute(job, "PageSize"), "Custom.226.77x566.93");
  std::smatch box;
  ASSERT_TRUE(std::regex_search(bytes, box, std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])")))
      << bytes.substr(0, 300);
  EXPECT_NEAR(std::stod(box[1]), 226.8, 0.5);
  EXPECT_NEAR(std::stod(box[2]), 566.9, 0.5);
}

// A Malaysian receipt thanks in Malay, Chinese and Tamil: each script comes
// out of the printer as text in a font that has its letters, not as boxes.
TEST_F(CupsPrinting, ReceiptInMalayChineseAndTamilKeepsItsTextAndFonts) {
  if (!web_view_printing_ready()) GTEST_SKIP() << "no display";
  const std::string receipt =
      "<html><head><meta charset=\"utf-8\"></head><body>"
      "<p>Terima kasih</p><p>\u8c22\u8c22</p><p>\u0ba8\u0ba9\u0bcd\u0bb1\u0bbf</p></body></html>";
  auto printed = print_in_web_view({receipt, 80, 200, "vontrel-pdf"});
  ASSERT_TRUE(printed) << printed.error().message;

  // The PDF printer's job is the PDF inside a PJL wrapper.
  const std::string job = peer.delivered("vontrel-pdf").first;
  const std::size_t start = job.find("%PDF");
  const std::size_t end = job.rfind("%%EOF");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos && start < end) << job.substr(0, 200);
  const fs::path pdf = platform::temp_folder() /
                       ("vontrel-receipt-" + std::to_string(platform::current_process_id()) + ".pdf");
  std::ofstream(pdf, std::ios::binary) << job.substr(start, end + 5 - start);
  const auto tool = [&](const char* program, std::vector<std::string> arguments) {
    platform::ProcessSpec invocation;
    invocation.program = program;
    invocation.arguments = std::move(arguments);
    invocation.output = platform::Stream::pipe;
    invocation.errors = platform::Stream::pipe;
    auto outcome = platform::run_process(invocation, {}, std::chrono::seconds(60));
    EXPECT_TRUE(outcome && outcome->exit_code == 0)
        << program << ": " << (outcome ? outcome->errors : outcome.error().message);
    return outcome ? outcome->output : std::string();
  };
  const std::string text = tool("/usr/bin/pdftotext", {"-enc", "UTF-8", pdf.string(), "-"});
  const std::string fonts = tool("/usr/bin/pdffonts", {pdf.string()});
  fs::remove(pdf);
  // The web view's PDF maps each glyph back to its character through the
  // font's own table; Tamil's joined forms (ன் with its pulli, றி with its
  // vowel sign) are glyphs of their own that the table does not name, so of
  // நன்றி the text shows the letters ந and ற.
  for (const char* expected : {"Terima kasih", "\u8c22\u8c22", "\u0ba8"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " is not in the text:\n" << text;
  }
  const std::size_t tamil = text.find("\u0ba8");
  EXPECT_NE(text.find("\u0bb1", tamil == std::string::npos ? 0 : tamil), std::string::npos) << text;
  // pdffonts: one embedded font a line, "emb" the first yes/no column.
  const auto embedded = [&](const std::regex& line_pattern) {
    std::istringstream lines(fonts);
    for (std::string line; std::getline(lines, line);) {
      std::smatch columns;
      if (std::regex_search(line, columns, std::regex(R"(\s(yes|no)\s+(yes|no)\s+(yes|no)\s)")) &&
          columns[1] == "yes" && std::regex_search(line, line_pattern))
        return true;
    }
    return false;
  };
  // The CJK fonts' outlines are CFF in a font collection, which the PDF
  // writer embeds as a Type 3 font (glyph drawings, no name); no other font
  // of the receipt takes that form.
  EXPECT_TRUE(embedded(std::regex("^\\S*CJK|Type 3", std::regex::icase))) << "no Chinese font embedded:\n" << fonts;
  EXPECT_TRUE(embedded(std::regex("^\\S*Tamil", std::regex::icase))) << "no Tamil font embedded:\n" << fonts;
}

}  // namespace
}  // namespace vontrel::output
