/*
 * Builds consolidated invoices from small made-up bills and rows and checks the XML text that
 * comes back. The bills give the payable amount, the rounding and the document numbers of the
 * description; the rows give net amounts, taxes and categories, so what matters in a case is often
 * the few cents by which the two differ. Single features are checked by searching for exact
 * fragments, indentation and line ends included, while the table of totals and the golden
 * documents go through shared helpers.
 */
#include "einvoice/ubl/ubl_conso_invoice.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/ubl/totals_check_test_support.hpp"
#include "einvoice/ubl/xml_check_test_support.hpp"

namespace vontrel::einvoice {
namespace {

using testing::fixed_clock;
using testing::xmllint_accepts;

// Const and shared by the tests, so a test that needs another seller changes a copy.
const Json conso_company = {{"tin", "C12345678901"},
                            {"registerNo", "201901012345"},
                            {"companyName", "Kedai Maju"},
                            {"address1", "12 Jalan Besar"},
                            {"city", "Kuala Lumpur"},
                            {"postcode", "50000"},
                            {"state", "14"},
                            {"country", "MY"},
                            {"phone", "0312345678"},
                            {"email", "shop@maju.example"}};

Json bill(std::string docno, int dockey, double docamt, double rounding) {
  return {{"docno", docno}, {"dockey", dockey}, {"docamt", docamt}, {"usc_rounding", rounding}};
}

// amount includes the tax, so a line's net is amount less tax: 106 with a tax of 6 gives 100. In
// the expected documents a rate above 0 falls in category 01, 0 in 06 and -1 in E.
Json row(int dockey, double rate, double amount, double tax) {
  return {{"itemcode", "A"}, {"dockey", dockey}, {"taxrate", rate}, {"amount", amount}, {"taxamt", tax}};
}

// The value is matched as text, so it needs its sign and both decimals as written: 9.00, not 9.
std::string element(std::string_view tag, std::string_view value) {
  return fmt::format("<{0} currencyID=\"MYR\">{1}</{0}>", tag, value);
}

// Finds the text anywhere in the document, so a caller that means one particular element has to
// include the indentation or the neighbours that set it apart.
bool contains(const std::string& document, const std::string& text) { return document.find(text) != std::string::npos; }

TEST(UblConsoInvoice, TotalsComeFromTheBillsAndTaxFromTheLines) {
  // The rows net 100.00 and 49.98 and carry 6.00 and 3.00 of tax, 158.98 together. The second
  // bill's rounding of 0.02 makes that the 159.00 of the bills, so there is nothing to bridge.
  std::vector<Json> bills = {bill("CS0001", 1, 106, 0), bill("CS0002", 2, 53, 0.02)};
  std::vector<Json> details = {row(1, 6, 106, 6), row(2, 6, 52.98, 3)};
  std::string document = ubl_conso_invoice_xml_build(bills, details, conso_company, "2025-03-01", "2025-03-31",
                                                     "CONSO-1", fixed_clock());
  EXPECT_TRUE(xmllint_accepts(document));
  EXPECT_TRUE(contains(document, "  <cac:TaxTotal>\n    " + element("cbc:TaxAmount", "9.00") + "\n"));
  // One unbroken fragment, so it also fixes the order of the totals and fails if an allowance or
  // charge total appears between them.
  EXPECT_TRUE(contains(document, element("cbc:LineExtensionAmount", "149.98") + "\n    " +
                                     element("cbc:TaxExclusiveAmount", "149.98") + "\n    " +
                                     element("cbc:TaxInclusiveAmount", "158.98") + "\n    " +
                                     element("cbc:PayableRoundingAmount", "0.02") + "\n    " +
                                     element("cbc:PayableAmount", "159.00") + "\n"));
  EXPECT_TRUE(contains(document, "<cbc:StartDate>2025-03-01</cbc:StartDate>\n    <cbc:EndDate>2025-03-31</"));
  EXPECT_TRUE(contains(document, "<cbc:Description>Consolidate Doc No : CS0001 ~ CS0002</cbc:Description>"));
}

TEST(UblConsoInvoice, SubtotalsInCategoryOrderOnOneLine) {
  std::vector<Json> bills = {bill("A1", 1, 10.6, 0), bill("B1", 2, 5, 0), bill("C1", 3, 2, 0)};
  // The rows come as E, 06, 01 and must leave as 01, 06, E; the order of first appearance, which
  // the invoice of one bill keeps, would fail here.
  std::vector<Json> details = {row(3, -1, 2, 0), row(2, 0, 5, 0), row(1, 6, 10.6, 0.6)};
  std::string document = ubl_conso_invoice_xml_build(bills, details, conso_company, "2025-03-01", "2025-03-31", "C1",
                                                     fixed_clock());
  EXPECT_TRUE(xmllint_accepts(document));
  // No Percent here, though the category of an invoice line has one: a subtotal can cover rows of
  // several rates.
  auto subtotal = [](std::string_view taxable, std::string_view tax, std::string_view code) {
    return "<cac:TaxSubtotal>" + element("cbc:TaxableAmount", taxable) + element("cbc:TaxAmount", tax) +
           fmt::format("<cac:TaxCategory><cbc:ID>{}</cbc:ID><cac:TaxScheme><cbc:ID schemeID=\"UN/ECE 5153\" "
                       "schemeAgencyID=\"6\">OTH</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>",
                       code);
  };
  EXPECT_TRUE(contains(document, "    " + subtotal("10.00", "0.60", "01") + subtotal("5.00", "0.00", "06") +
                                     subtotal("2.00", "0.00", "E") + "\n  </cac:TaxTotal>\n"));
}

TEST(UblConsoInvoice, NothingIsWrittenAsAnAbsoluteValue) {
  std::vector<Json> bills = {bill("A1", 1, -3, 0)};
  // A tax of the other sign makes the net -3 - 0.5 = -3.50, so the figure from the row cannot be
  // mistaken for the payable -3.00, which comes from the bill.
  std::vector<Json> details = {row(1, 6, -3, 0.5)};
  std::string document = ubl_conso_invoice_xml_build(bills, details, conso_company, "2025-03-01", "2025-03-31", "C1",
                                                     fixed_clock());
  EXPECT_TRUE(contains(document, "    " + element("cbc:LineExtensionAmount", "-3.50") + "\n"));
  // The price keeps its sign too, whereas the invoice of one bill writes the magnitude of its unit
  // price.
  EXPECT_TRUE(contains(document, "      " + element("cbc:PriceAmount", "-3.50") + "\n"));
  EXPECT_TRUE(contains(document, "    " + element("cbc:PayableAmount", "-3.00") + "\n"));
}

TEST(UblConsoInvoice, UnreadableNumbersAreWrittenAsZero) {
  std::vector<Json> bills = {bill("A1", 1, 1, 0)};
  // Texts that a number parser may well accept, yet neither has a place in an XML amount.
  std::vector<Json> details = {{{"dockey", 1}, {"taxrate", "nan"}, {"amount", "inf"}, {"taxamt", 0}}};
  std::string document = ubl_conso_invoice_xml_build(bills, details, conso_company, "2025-03-01", "2025-03-31", "C1",
                                                     fixed_clock());
  EXPECT_TRUE(xmllint_accepts(document));
  // The TaxTotal that follows marks this as the invoice line's amount; in the document's totals
  // TaxExclusiveAmount comes next.
  EXPECT_TRUE(contains(document, "    " + element("cbc:LineExtensionAmount", "0.00") + "\n    <cac:TaxTotal>"));
  EXPECT_TRUE(contains(document, "<cbc:Percent>0.00</cbc:Percent>\n        <cac:TaxCategory>\n          <cbc:ID>E<"));
  // A rate of -1 must give the same text as the unreadable one: category E at 0.00 percent, with
  // the -1 itself not shown.
  std::vector<Json> exempt = {row(1, -1, 1, 0)};
  EXPECT_TRUE(contains(
      ubl_conso_invoice_xml_build(bills, exempt, conso_company, "2025-03-01", "2025-03-31", "C1", fixed_clock()),
      "<cbc:Percent>0.00</cbc:Percent>\n        <cac:TaxCategory>\n          <cbc:ID>E<"));
}

TEST(UblConsoInvoice, TextsAreEscaped) {
  std::vector<Json> bills = {bill("A<&1", 1, 1, 0)};
  // With no rows at all, the period, the number and the description must still be written. A
  // single bill gives its number alone, without the range sign.
  std::string document = ubl_conso_invoice_xml_build(bills, {}, conso_company, "2025-03-01 & after", "\"end\"", "C<1>&",
                                                     fixed_clock());
  EXPECT_TRUE(xmllint_accepts(document));
  EXPECT_TRUE(contains(document, "<cbc:ID>C&lt;1&gt;&amp;</cbc:ID>"));
  EXPECT_TRUE(contains(document, "<cbc:StartDate>2025-03-01 &amp; after</cbc:StartDate>"));
  EXPECT_TRUE(contains(document, "<cbc:EndDate>&quot;end&quot;</cbc:EndDate>"));
  EXPECT_TRUE(contains(document, "<cbc:Description>Consolidate Doc No : A&lt;&amp;1</cbc:Description>"));

  // XML 1.0 forbids these control characters even as character references, so escaping cannot save
  // them; they have to be dropped and the text around them kept.
  Json seller = conso_company;
  seller["companyName"] = "Kedai\x01 Maju\x0C";
  const std::vector<Json> controlled = {bill("A\x02", 1, 1, 0)};
  // The number is split into two literals because a hex escape takes in every hex digit that
  // follows: "\x1B1" would be read as one escape.
  const std::string with_controls = ubl_conso_invoice_xml_build(controlled, {}, seller, "2025-03-01", "2025-03-31",
                                                                "C\x1B"
                                                                "1",
                                                                fixed_clock());
  EXPECT_TRUE(xmllint_accepts(with_controls));
  EXPECT_TRUE(contains(with_controls, "Kedai Maju<"));
  EXPECT_TRUE(contains(with_controls, "<cbc:ID>C1</cbc:ID>"));
}

// The totals are summed from the cents each line and each bill shows, so
// they add up as written; what the bills and their consolidation lines
// differ by in rounding is one allowance or charge of the document.
TEST(UblConsoInvoice, TotalsAddUpAsWritten) {
  // totals and subtotals are summaries compared as whole texts, so spacing, the order of
  // categories and the zero entries all count.
  struct Case {
    const char* name;
    std::vector<Json> bills;
    std::vector<Json> details;
    const char* totals;
    const char* subtotals;
  };
  // The bridge is lines plus tax plus rounding less payable: 2.01 against 2.00 gives an allowance
  // of 0.01, which also lowers the 06 subtotal to 2.00. Rates 6 and 10 share category 01, so their
  // two nets of 10.00 make one subtotal of 20.00.
  const Case cases[] = {
      // Three runs of one bill each: 0.6036 of tax is written 0.60 three times.
      {"unrounded tax",
       {bill("CS0001", 1, 10.60, 0), bill("CS0003", 3, 10.60, 0), bill("CS0005", 5, 10.60, 0)},
       {row(1, 6, 10.60, 0.6036), row(3, 6, 10.60, 0.6036), row(5, 6, 10.60, 0.6036)},
       "lines 30.00 allowance 0.00 charge 0.00 exclusive 30.00 tax 1.80 inclusive 31.80 rounding 0.00 payable 31.80",
       "01: 30.00 1.80"},
      // Each bill of 1.005 shows 1.00; their run's line sums 2.01.
      {"lines above the bills",
       {bill("CS0001", 1, 1.005, 0), bill("CS0002", 2, 1.005, 0)},
       {row(1, 0, 1.005, 0), row(2, 0, 1.005, 0)},
       "lines 2.01 allowance 0.01 charge 0.00 exclusive 2.00 tax 0.00 inclusive 2.00 rounding 0.00 payable 2.00",
       "06: 2.00 0.00"},
      // Each bill of 0.375 shows 0.38; their run's line sums 0.75.
      {"lines below the bills",
       {bill("CS0001", 1, 0.375, 0), bill("CS0002", 2, 0.375, 0)},
       {row(1, 0, 0.375, 0), row(2, 0, 0.375, 0)},
       "lines 0.75 allowance 0.00 charge 0.01 exclusive 0.76 tax 0.00 inclusive 0.76 rounding 0.00 payable 0.76",
       "06: 0.76 0.00"},
      {"two rates in one category",
       {bill("CS0001", 1, 10.60, 0), bill("CS0002", 2, 11, 0)},
       {row(1, 6, 10.60, 0.60), row(2, 10, 11, 1)},
       "lines 20.00 allowance 0.00 charge 0.00 exclusive 20.00 tax 1.60 inclusive 21.60 rounding 0.00 payable 21.60",
       "01: 20.00 1.60"},
      {"exempt lines",
       {bill("CS0001", 1, 12, 0), bill("CS0002", 2, 10.60, 0.02)},
       {row(1, -1, 7, 0), row(1, 0, 5, 0), row(2, 6, 10.58, 0.60)},
       "lines 21.98 allowance 0.00 charge 0.00 exclusive 21.98 tax 0.60 inclusive 22.58 rounding 0.02 payable 22.60",
       "01: 9.98 0.60 | 06: 5.00 0.00 | E: 7.00 0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string document = ubl_conso_invoice_xml_build(c.bills, c.details, conso_company, "2025-03-01", "2025-03-31",
                                                       "C1", fixed_clock());
    EXPECT_TRUE(xmllint_accepts(document));
    testing::WrittenTotals written;
    // Fills written besides checking the sums, so it has to run before the two comparisons below.
    EXPECT_TRUE(testing::totals_add_up(document, testing::SubtotalOrder::category_code, std::nullopt, &written));
    EXPECT_EQ(written.totals, c.totals);
    EXPECT_EQ(written.subtotals, c.subtotals);
  }
}

// The whole layout, once with lines and once without any.
TEST(UblConsoInvoice, GoldenDocuments) {
  struct Case {
    const char* name;
    std::vector<Json> bills;
    std::vector<Json> details;
  };
  // The gap between CS0002 and CS0004 starts the second run. CS0004 has no row, which leaves the
  // rows at 15.60 against bills of 16.60.
  const Case cases[] = {
      {"conso_two_runs",
       {bill("CS0001", 1, 10.6, 0), bill("CS0002", 2, 5, 0), bill("CS0004", 4, 1, 0)},
       {row(1, 6, 10.6, 0.6), row(2, 0, 5, 0)}},
      {"conso_no_lines", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock has to be fixed here: with the default argument the current time would go in, and
    // a stored text could not keep matching.
    std::string document = ubl_conso_invoice_xml_build(c.bills, c.details, conso_company, "2025-03-01", "2025-03-31",
                                                       "CONSO-202503", fixed_clock());
    testing::expect_golden(c.name, document);
    EXPECT_TRUE(testing::totals_add_up(document, testing::SubtotalOrder::category_code));
  }
}

}  // namespace
}  // namespace vontrel::einvoice
