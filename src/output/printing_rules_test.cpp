/*
 * Checks the rules behind printing as plain functions, with tables of inputs and expected results
 * and no spooler, router or file involved. They cover the steps a request passes through: its body
 * becomes a record, the options in it become print settings and then job options, and the printer
 * name is normalized and matched against the installed ones. The rest covers the save path's
 * names, paper sizes and kinds, and which links may be opened. Where a table is looped over with
 * the input as message, a failure shows the case that broke.
 */
#include <gtest/gtest.h>

#include "output/paper_kinds.hpp"
#include "output/pdf_printing.hpp"
#include "output/print_options.hpp"
#include "output/printer_lists.hpp"
#include "output/printer_names.hpp"

namespace vontrel::output {
namespace {

TEST(PrinterNames, Normalization) {
  // Brackets go however deeply they are nested, and so do the blanks inside and outside them. Only
  // ASCII letters change case: "ÄB" keeps its first letter and becomes "Äb". A name of nothing but
  // brackets or blanks ends up empty, which resolution takes as the default printer.
  const std::pair<const char*, const char*> cases[] = {
      {"  [HP LaserJet]  ", "hp laserjet"}, {"[[A]]", "a"}, {" [ POS-80 ] ", "pos-80"}, {"[]", ""}, {"   ", ""},
      {"Kitchen 1", "kitchen 1"},           {"ÄB", "Äb"},
  };
  for (const auto& [name, normalized] : cases) EXPECT_EQ(normalize_printer_name(name), normalized) << name;
}

TEST(PrinterNames, Resolution) {
  const std::vector<std::string> installed = {"POS-80", "POS-80 (Copy 1)", "Kitchen 1"};
  struct Case {
    const char* requested;
    Result<std::string> resolved;
  };
  // An exact match is tried first, then an overlap in either direction, which must be the only
  // one. "pos-80" also lies inside "POS-80 (Copy 1)", so without that order it would be ambiguous.
  // Errors quote the request untouched, as the blanks in ' Bar ' show.
  const Case cases[] = {
      {"pos-80", std::string("POS-80")},  // exact wins over the overlap
      {"[POS-80]", std::string("POS-80")},
      {"80 (copy", std::string("POS-80 (Copy 1)")},      // one overlap
      {"kitchen 1 upstairs", std::string("Kitchen 1")},  // the installed name inside the request
      {"[]", std::string()},                             // nothing left: the default printer
      {"POS", fail("Printer name 'POS' matches multiple installed printers: POS-80, POS-80 (Copy 1).")},
      {" Bar ", fail("Printer name ' Bar ' was not found.")},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_printer_name(c.requested, installed), c.resolved) << c.requested;
}

TEST(PrintSettings, OptionsReadStrictly) {
  struct Case {
    const char* opts;
    PdfPrintSettings settings;
  };
  // The expected values are, in order, scaling off, rotation off and paper kind. A value of the
  // wrong type or spelling is ignored without an error and leaves the default. A paper kind must
  // be a positive whole number, given as a number or as its digits with an optional "+", so 9.0
  // and "9 " do not count. The largest signed 64-bit value is accepted, and one more is dropped
  // instead of wrapping to a negative number.
  const Case cases[] = {
      {R"({"scale":"noscale"})", {true, false, std::nullopt}},
      {R"({"scale":"NoScale"})", {}},
      {R"({"disableAutoRotation":true})", {false, true, std::nullopt}},
      {R"({"disableAutoRotation":"true"})", {}},
      {R"({"disableAutoRotation":1})", {}},
      {R"({"paperKind":9})", {false, false, 9}},
      {R"({"paperKind":"9"})", {false, false, 9}},
      {R"({"paperKind":"+9"})", {false, false, 9}},
      {R"({"paperKind":9.0})", {}},
      {R"({"paperKind":0})", {}},
      {R"({"paperKind":"-9"})", {}},
      {R"({"paperKind":-9})", {}},
      {R"({"paperKind":"9 "})", {}},
      {R"({"paperKind":9223372036854775807})", {false, false, 9223372036854775807}},
      {R"({"paperKind":9223372036854775808})", {}},
      {R"({"paperKind":"9223372036854775808"})", {}},
      {R"(["noscale"])", {}},
      {"null", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_print_settings(Json::parse(c.opts)), c.settings) << c.opts;
  EXPECT_EQ(read_print_settings(std::nullopt), PdfPrintSettings{});
}

TEST(PrintSettings, BecomeJobOptions) {
  using Options = std::vector<platform::JobOption>;
  EXPECT_EQ(job_options({}), Options{});
  // The order of the options is part of the expectation, since the vectors are compared element by
  // element.
  EXPECT_EQ(job_options({true, true, 9}),
            (Options{{"print-scaling", "none"}, {"nopdfAutoRotate", "true"}, {"media", "iso_a4_210x297mm"}}));
  // A kind without a media name selects nothing.
  EXPECT_EQ(job_options({false, false, 4242}), Options{});
}

TEST(PrintBodies, PdfRouteBody) {
  struct Case {
    const char* body;
    const char* pdf;
    std::optional<std::string> printer;
    const char* opts;
  };
  // The options a body yields when it asks for nothing: all four keys are present, with an empty
  // scale and null for the others. The comparison is on dumped text, so the key order counts too.
  const char* plain = R"({"scale":"","paperKind":null,"disableAutoRotation":null,"fileName":null})";
  // The presence of a key decides, not its value: `pdf` hides `pdfBase64` even when it is a
  // number, and `heightMm` turns scaling off even when it is null. A printer that is not text is
  // treated as absent, and a body that is no object reads like an empty one.
  const Case cases[] = {
      {R"({"pdfBase64":"QQ==","printer":"P1"})", "QQ==", "P1", plain},
      {R"({"pdf":"QUI=","pdfBase64":"QQ=="})", "QUI=", std::nullopt, plain},
      {R"({"pdf":5,"pdfBase64":"QQ=="})", "", std::nullopt, plain},  // `pdf` wins even when not text
      {R"({"pdfBase64":"QQ==","widthMm":80})", "QQ==", std::nullopt,
       R"({"scale":"noscale","paperKind":null,"disableAutoRotation":null,"fileName":null})"},
      {R"({"heightMm":null,"printer":7})", "", std::nullopt,
       R"({"scale":"noscale","paperKind":null,"disableAutoRotation":null,"fileName":null})"},
      {R"({"scale":"noscale","paperKind":"9","disableAutoRotation":true,"fileName":"a.pdf"})", "", std::nullopt,
       R"({"scale":"noscale","paperKind":"9","disableAutoRotation":true,"fileName":"a.pdf"})"},
      {R"([1,2])", "", std::nullopt, plain},
  };
  for (const Case& c : cases) {
    const records::PrintPdfRequest request = print_request_from_body(Json::parse(c.body));
    EXPECT_EQ(request.pdfBase64, c.pdf) << c.body;
    EXPECT_EQ(request.printer, c.printer) << c.body;
    // Fatal because the next line dereferences the optional.
    ASSERT_TRUE(request.opts) << c.body;
    EXPECT_EQ(request.opts->dump(), c.opts) << c.body;
  }
}

TEST(PrintBodies, RawRouteBody) {
  // With both fields present `data` wins. The empty document name survives as a value, which keeps
  // the job's title empty.
  auto both = raw_request_from_body(Json::parse(R"({"data":"QQ==","dataBase64":"QUI=","printer":"P","docName":""})"));
  EXPECT_EQ(both.dataBase64, "QQ==");
  EXPECT_EQ(both.printer, "P");
  EXPECT_EQ(both.docName, "");
  // `data` wins even as a number and then gives empty text rather than falling back to the other
  // field. A null document name counts as absent, so the default title applies.
  auto number = raw_request_from_body(Json::parse(R"({"data":5,"dataBase64":"QUI=","docName":null})"));
  EXPECT_EQ(number.dataBase64, "");
  EXPECT_EQ(number.docName, std::nullopt);
  EXPECT_EQ(raw_request_from_body(Json::parse(R"({"dataBase64":"QUI="})")).dataBase64, "QUI=");
}

TEST(SavePath, SuggestionAndExtension) {
  // These are raw strings, so "\\" is JSON's escape for a single backslash. The name is what
  // follows the last slash of either kind. When that leaves nothing usable, as with blanks, "..",
  // a trailing separator or a number, both the title and the name switch to the kitchen slip's.
  const std::pair<const char*, SaveSuggestion> suggestions[] = {
      {R"({"fileName":"C:\\out\\Receipt 12.pdf"})", {"Save Receipt PDF", "Receipt 12.pdf"}},
      {R"({"fileName":"/tmp/a/b.pdf"})", {"Save Receipt PDF", "b.pdf"}},
      {R"({"fileName":"  "})", {"Save Kitchen Order Slip", "KitchenOrder.pdf"}},
      {R"({"fileName":".."})", {"Save Kitchen Order Slip", "KitchenOrder.pdf"}},
      {R"({"fileName":"C:\\out\\"})", {"Save Kitchen Order Slip", "KitchenOrder.pdf"}},
      {R"({"fileName":7})", {"Save Kitchen Order Slip", "KitchenOrder.pdf"}},
      {R"({})", {"Save Kitchen Order Slip", "KitchenOrder.pdf"}},
  };
  for (const auto& [opts, suggestion] : suggestions) EXPECT_EQ(save_suggestion(Json::parse(opts)), suggestion) << opts;
  // The byte 0xFF never occurs in UTF-8, so this name is not usable. The object is built directly
  // because JSON text with such a byte would not parse.
  EXPECT_EQ(save_suggestion(Json{{"fileName", "bad\xff.pdf"}}).file_name, "KitchenOrder.pdf");

  // Only the last extension is replaced, so "a.b.c" becomes "a.b.pdf". One that is already "pdf"
  // in any case stays as chosen, and "order.PDF" does not turn into a second name.
  const std::pair<const char*, const char*> paths[] = {
      {"/d/order", "/d/order.pdf"},     {"/d/order.PDF", "/d/order.PDF"}, {"/d/order.txt", "/d/order.pdf"},
      {"/d/order.pdf", "/d/order.pdf"}, {"/d/a.b.c", "/d/a.b.pdf"},
  };
  for (const auto& [chosen, saved] : paths) EXPECT_EQ(pdf_save_path(chosen), std::filesystem::path(saved)) << chosen;
}

TEST(PaperSizes, RoundingAndKinds) {
  // One hundredth of an inch is 0.254 mm: 827 of them are 210.058 mm, rounded to 210.1. Negative
  // lengths round to the mirrored value.
  const std::pair<double, double> rounding[] = {{827, 210.1}, {1169, 296.9}, {315, 80.0}, {0, 0.0}, {-827, -210.1}};
  for (const auto& [hundredths, mm] : rounding) EXPECT_DOUBLE_EQ(paper_mm_from_hundredths_inch(hundredths), mm);
  // Through whole hundredths of an inch, as the front end measures paper:
  // A4 is 210.1 x 296.9 and a 200 mm length 199.9 (787 hundredths).
  EXPECT_EQ(paper_size_object({"iso_a4_210x297mm", "A4", 21000, 29700}).dump(),
            R"({"name":"A4","widthMm":210.1,"heightMm":296.9,"rawKind":9})");
  EXPECT_EQ(paper_size_object({"oe_roll_80x200mm", "80 x 200mm", 8000, 20000}).dump(),
            R"({"name":"80 x 200mm","widthMm":80.0,"heightMm":199.9,"rawKind":0})");
  // The table is read in both directions. Kind 0 has no media name, as it is what a size of
  // unknown kind reports.
  EXPECT_EQ(media_of_paper_kind(9), "iso_a4_210x297mm");
  EXPECT_EQ(paper_kind_of_media("na_letter_8.5x11in"), 1);
  EXPECT_EQ(media_of_paper_kind(0), std::nullopt);
}

TEST(OpenUrl, OnlyWebLinks) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  https://example.com/a b ", "https://example.com/a b"},
      {"http://", "http://"},
      {"HTTPS://example.com", std::nullopt},
      {"mailto:a@b.c", std::nullopt},
      {"ftp://x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(openable_url(url), openable) << url;
}

}  // namespace
}  // namespace vontrel::output
