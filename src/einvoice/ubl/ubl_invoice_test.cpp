/*
 * Checks the invoice text by building whole documents from small JSON bills and reading the result
 * back. The helpers at the top make a seller, a bill and its rows, and sold_or_returned turns the
 * signs so that one table serves both the sale and its credit note. The large tests walk tables of
 * bills, compare the totals, subtotals and lines found in the document with literal texts, and let
 * totals_add_up check the sums independently. The smaller tests search the document for exact
 * fragments, so a change of layout breaks them even where the amounts stay right. A fixed clock is
 * passed to the builder, which keeps the issue date and time stable.
 */
#include "einvoice/ubl/ubl_invoice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/ubl/totals_check_test_support.hpp"
#include "einvoice/ubl/ubl_text.hpp"
#include "einvoice/ubl/xml_check_test_support.hpp"

namespace vontrel::einvoice {
namespace {

using testing::expect_golden;
using testing::fixed_clock;
using testing::PricedLines;
using testing::SubtotalOrder;
using testing::totals_add_up;
using testing::WrittenTotals;
using testing::xmllint_accepts;

// The seller used by nearly all tests. The empty address3 and the space and dash in the phone are
// there to pass through the address and telephone handling, and "MY" has to come out as the
// three-letter MYS.
Json company() {
  return {{"tin", "C12345678901"},
          {"registerNo", "201901012345"},
          {"companyName", "Kedai Runcit Maju Sdn Bhd"},
          {"address1", "12 Jalan Besar"},
          {"address2", "Taman Maju"},
          {"address3", ""},
          {"city", "Kuala Lumpur"},
          {"postcode", "50000"},
          {"state", "Kuala Lumpur"},
          {"country", "MY"},
          {"phone", "03-1234 5678"},
          {"email", "shop@maju.example"},
          {"sstNo", "W10-1808-31000001"},
          {"msic", "47111"}};
}

// A bill without buyer fields, so the buyer part of the document comes from defaults. Tests that
// need a buyer add the fields to the returned object. A negative docamt makes the document a
// credit note.
Json walk_in_bill(double docamt) {
  return {{"docno", "CS000123"}, {"docamt", docamt}, {"currencycode", "MYR"}, {"usc_rounding", 0}};
}

// One detail row. The amount includes the tax: two at 50 with 6 tax is 106, and the net of 100 is
// what gets written as the line's value. The sign of taxrate picks the category: above zero is 01,
// zero is 06, and -1 stands for an exempt line, E. Parameters are Json, so a test can pass a
// number or a text in the same column.
Json line(std::string itemcode, Json qty, Json unitprice, Json amount, Json taxamt, Json taxrate, Json disc = "") {
  return {{"itemcode", itemcode},
          {"description", itemcode == "-D" ? "Bill discount" : "Item " + itemcode},
          {"qty", qty},
          {"unitprice", unitprice},
          {"amount", amount},
          {"taxamt", taxamt},
          {"taxrate", taxrate},
          {"disc", disc},
          {"irbm_classification", "022"}};
}

// The outer braces are the vector, the next pair its single row, and the inner pairs the fields of
// that row.
const std::vector<Json> cash = {{{"payment_type", "Cash"}, {"payment_name", "Cash"}}};

// The written lines whose amount comes from quantity and price: those with
// a discount, and those sold at their unit price. A line without a discount
// that was sold below it carries no allowance to explain the difference.
PricedLines priced_lines(const std::vector<Json>& details) {
  // Ids are texts because they are compared with the line ids read from the document.
  std::set<std::string> ids;
  int number = 0;
  for (const Json& row : details) {
    if (is_excluded_item_code(row.value("itemcode", ""))) continue;
    // The number counts written lines, not rows. Excluded rows are skipped before it is raised, so
    // a row after a "-D" row keeps the id it has in the document.
    ++number;
    // A quantity of zero counts as one: a row with quantity 0, price 5 and amount 5 is then sold
    // at its unit price.
    double qty = row.value("qty", 0.0);
    if (qty == 0) qty = 1;
    const double net = row.value("amount", 0.0) - row.value("taxamt", 0.0);
    // Both sides are compared in cents and without sign, so binary noise does not matter and a
    // returned row (-1 at 12.50, amount -12.50) matches like a sold one. Two at 10 for 19.996
    // matches too, since both sides give 2000 cents.
    const bool at_unit_price = ubl_cents(std::fabs(qty * row.value("unitprice", 0.0))) == ubl_cents(std::fabs(net));
    // The comparison is between JSON values, so a disc of the number 0 differs from the empty text
    // and counts as a discount entry.
    if (at_unit_price || row.value("disc", Json("")) != Json("")) ids.insert(std::to_string(number));
  }
  return ids;
}

::testing::AssertionResult bill_adds_up(const std::string& document, const std::vector<Json>& details,
                                        WrittenTotals* written = nullptr) {
  // Subtotals are expected in the order in which the rows first show their category and rate. When
  // `written` is given, it receives the figures found in the document, for comparison with literal
  // texts.
  return totals_add_up(document, SubtotalOrder::first_appearance, priced_lines(details), written);
}

// A bill as sold, or returned whole: the amounts, quantities, tax and
// rounding turned.
struct BillAndRows {
  Json bill;
  std::vector<Json> rows;
};
// Takes the rows by value, since it changes their signs in place and the caller's table is used
// again for the other direction. Unit prices and tax rates keep their sign: a return is a negative
// quantity at the same price.
BillAndRows sold_or_returned(double docamt, double rounding, std::vector<Json> rows, bool returned) {
  // A docamt of 0 becomes -0.0 when returned. That is not below zero, so such a bill stays an
  // invoice.
  const double sign = returned ? -1 : 1;
  Json bill = walk_in_bill(sign * docamt);
  bill["usc_rounding"] = sign * rounding;
  for (Json& row : rows) {
    for (const char* key : {"qty", "amount", "taxamt"}) row[key] = sign * row[key].get<double>();
  }
  return {bill, rows};
}

// The input of one document. The name also goes to expect_golden, so renaming a case changes the
// name its document is compared under.
struct GoldenCase {
  std::string name;
  Json bill;
  std::vector<Json> details;
  std::vector<Json> payments;
  Json company;
};

std::vector<GoldenCase> golden_cases() {
  // A buyer with all details filled in. The country is already in its three-letter form, the empty
  // phone1 leaves the mobile number to be used, and idtype is a number here while other cases give
  // it as a text.
  Json registered = walk_in_bill(106);
  registered.update({{"tin", "IG12345678901"},
                     {"companyname", "Ahmad bin Ali"},
                     {"address1", "3 Lorong Satu"},
                     {"city", "Georgetown"},
                     {"postcode", "10200"},
                     {"state", "Pulau Pinang"},
                     {"country", "MYS"},
                     {"phone1", ""},
                     {"mobile", "012-345 6789"},
                     {"idtype", 2},
                     {"idno", "800101-07-1234"},
                     {"salestaxno", "P10-0000-00000001"}});

  // The rows of this credit note add up to the bill: -12.50 and -18.00 make -30.50. docref1 names
  // the bill being returned; a separate case leaves it out.
  Json credit = walk_in_bill(-30.5);
  credit["docno"] = "CN000007";
  credit["docref1"] = "CS000100";

  // Buyer identification given as the number 3 here and as the text "5" below; the first has a
  // scheme name of its own, PASSPORT, while "5" is written as it is.
  Json passport = walk_in_bill(0);
  passport.update({{"idtype", 3}, {"idno", "A12345678"}, {"companyname", "John Smith"}, {"country", "GB"}});
  Json other_id = walk_in_bill(0);
  other_id.update({{"idtype", "5"}, {"idno", "X-1"}, {"state", "Johor"}});

  // The row comes to 10.62 and the bill to 10.60, so the -0.02 has to appear as rounding and not
  // as a discount.
  Json rounding = walk_in_bill(10.60);
  rounding["usc_rounding"] = -0.02;

  Json escaping = walk_in_bill(5);
  escaping.update({{"docno", "CS<1>&\"2\""}, {"companyname", "Tan & Sons <\"Best\"> 'Kedai'"}, {"idno", "A&B"}});
  Json escaping_company = company();
  // The name already contains "&amp;". It is plain text to the builder, so its ampersand has to be
  // escaped again, to "&amp;amp;", for a reader to get back what was typed.
  escaping_company["companyName"] = "Maju & Co <\"Kedai\"> 'Runcit' &amp;";

  // A sale of 111.00 less a bill discount of 11.00 and 0.03 of points,
  // rounded down to 99.95; returned as a credit note with its tax.
  const std::vector<Json> discounted_sale = {
      line("T1", 1, 100, 106, 6, 6), line("Z1", 1, 5, 5, 0, 0), line("-D", 1, -11, -11, 0, 0),
      line("_REDEMPTPOINT", 1, -0.03, -0.03, 0, 0), line("RTN5Cents", 1, -0.02, -0.02, 0, 0)};
  // The rows add up to it: 106 + 5 - 11 - 0.03 - 0.02 = 99.95.
  Json discounted = walk_in_bill(99.95);
  discounted["usc_rounding"] = -0.02;
  std::vector<Json> returned_sale = discounted_sale;
  for (Json& row : returned_sale) {
    for (const char* key : {"qty", "amount", "taxamt"}) row[key] = -row[key].get<double>();
  }
  Json returned = walk_in_bill(-99.95);
  returned.update({{"docno", "CN000008"}, {"docref1", "CS000123"}, {"usc_rounding", 0.02}});
  // Four subtotals from four rows: exempt, 01 at 6, 06, and 01 at 10. T1 also has a discount: 2 x
  // 11 = 22.00 less the net 20.00 leaves 2.00. The amounts 3.50, 21.20, 5.00 and 11.00 make the
  // bill's 40.70.
  const std::vector<Json> mixed = {line("X1", 1, 3.5, 3.5, 0, -1), line("T1", 2, 11, 21.2, 1.2, 6, "x"),
                                   line("Z1", 1, 5, 5, 0, 0), line("T2", 1, 10, 11, 1, 10)};

  Json long_address = company();
  // 199 ASCII characters after one two-byte character: 200 characters.
  long_address["address1"] = "É" + std::string(199, 'x');

  // In excluded_item_codes, "-d" and "RTN5CENTS" differ in case from the excluded codes, so they
  // are written as lines, and their 10.60 and 9.40 make up the bill's 20.00. In discount_lines, D2
  // goes for 18.00 instead of 20.00 with an empty disc, which is the kind of line priced_lines
  // leaves out. The defaults case passes empty objects and no rows, so its document is made of
  // fallback values.
  return {
      {"invoice", registered, {line("A100", 2, 50, 106, 6, 6)}, cash, company()},
      // The returned discounted line keeps its discount of 2.00.
      {"credit_note",
       credit,
       {line("A100", -1, 12.5, -12.5, 0, 0), line("A200", -2, 10, -18, 0, 0, "10%")},
       cash,
       company()},
      {"credit_note_without_reference", walk_in_bill(-12.5), {line("A100", -1, 12.5, -12.5, 0, 0)}, cash, company()},
      {"rounding", rounding, {line("A100", 1, 10.62, 10.62, 0, -1)}, cash, company()},
      {"discount_lines",
       walk_in_bill(60.996),
       {line("D1", 2, 10, 18, 0, 0, "10%"), line("D2", 2, 10, 18, 0, 0, ""), line("D3", 2, 10, 19.996, 0, 0, 0),
        line("D4", 0, 5, 5, 0, 0, "x")},
       cash,
       company()},
      {"excluded_item_codes",
       walk_in_bill(20),
       {line("-D", 1, -2, -2, 0, 0), line("_REDEMPTPOINT", 1, -1, -1, -0.5, 6), line("RTN5Cents", 1, 0.02, 0.02, 0, 0),
        line("-d", 1, 10, 10.6, 0.6, 6), line("RTN5CENTS", 1, 9.4, 9.4, 0, 0)},
       cash,
       company()},
      {"bill_discount", discounted, discounted_sale, cash, company()},
      {"credit_note_with_tax", returned, returned_sale, cash, company()},
      {"mixed_categories", walk_in_bill(40.7), mixed, cash, company()},
      {"bill_charge", walk_in_bill(12), {line("Z1", 1, 10, 10, 0, 0)}, cash, company()},
      {"defaults", Json::object(), {}, {}, Json::object()},
      {"payment_card",
       walk_in_bill(10),
       {line("A1", 1, 10, 10, 0, 0)},
       {{{"payment_type", "Card"}, {"payment_name", "VISA"}}},
       company()},
      {"payment_duitnow",
       walk_in_bill(10),
       {line("A1", 1, 10, 10, 0, 0)},
       {{{"payment_type", "Other"}, {"payment_name", "DuitNow QR"}}},
       company()},
      {"payment_credit_term",
       walk_in_bill(10),
       {line("A1", 1, 10, 10, 0, 0)},
       {{{"payment_type", "Account"}, {"payment_name", "Credit Term"}}},
       company()},
      {"payment_e_wallet",
       walk_in_bill(10),
       {line("A1", 1, 10, 10, 0, 0)},
       {{{"payment_type", "Other"}, {"payment_name", "E-Wallet TNG"}}},
       company()},
      {"id_passport_as_number", passport, {}, cash, company()},
      {"id_other_text", other_id, {}, cash, company()},
      {"escaping", escaping, {line("<&>", 1, 5, 5, 0, 0)}, cash, escaping_company},
      {"long_address", walk_in_bill(1), {}, cash, long_address},
  };
}

TEST(UblInvoice, GoldenDocuments) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    // Without the fixed clock the issue date and time would differ on each run and no stored text
    // could match.
    const std::string document = ubl_invoice_xml_build(c.bill, c.details, c.payments, c.company, fixed_clock());
    expect_golden(c.name, document);
    // The golden text pins the layout; this second check reads the amounts, so a golden text that
    // was renewed with wrong sums still fails.
    EXPECT_TRUE(bill_adds_up(document, c.details));
  }
}

// Every document adds up as the tax authority adds it and keeps the bill's
// own amounts. Each bill is built once as the sale and once returned (its
// amounts, quantities and rounding turned): the credit note writes the same
// figures without their sign, a line's taxable amount being its amount less
// its tax there too.
TEST(UblInvoice, TotalsAddUpOnEveryBillAndItsCreditNote) {
  struct Case {
    const char* name;
    double docamt;
    double rounding;
    std::vector<Json> lines;
    // The totals as one text. Inclusive is docamt less the rounding, exclusive is inclusive less
    // the tax, and lines less allowance plus charge gives exclusive. For "rounded down", 10.60
    // less -0.02 is 10.62, equal to the line, so no allowance is left over.
    const char* totals;
    // Each subtotal is category, rate, taxable amount and tax, joined by " | ". With two
    // categories, the allowance of 11.03 is shared 100.00 to 5.00: 10.50 and 0.52, and the cent
    // left over goes to 01. That gives 100.00 - 10.51 = 89.49 and 5.00 - 0.52 = 4.48.
    const char* subtotals;
  };
  // The rows of a case need not add up to docamt: the difference is what the allowance or charge
  // has to show. "bill charge" has a row of 10 on a bill of 12 and expects a charge of 2.00, and
  // "no lines" expects the whole 5.00 as a charge.
  const Case cases[] = {
      {"sales tax",
       106,
       0,
       {line("A1", 2, 50, 106, 6, 6)},
       "lines 100.00 allowance 0.00 charge 0.00 exclusive 100.00 tax 6.00 inclusive 106.00 rounding 0.00 payable 106.00",
       "01 6.00: 100.00 6.00"},
      {"rounded down",
       10.60,
       -0.02,
       {line("A1", 1, 10.62, 10.62, 0, 0), line("RTN5Cents", 1, -0.02, -0.02, 0, 0)},
       "lines 10.62 allowance 0.00 charge 0.00 exclusive 10.62 tax 0.00 inclusive 10.62 rounding -0.02 payable 10.60",
       "06 0.00: 10.62 0.00"},
      {"rounded up",
       10.60,
       0.02,
       {line("A1", 1, 10.58, 10.58, 0.60, 6)},
       "lines 9.98 allowance 0.00 charge 0.00 exclusive 9.98 tax 0.60 inclusive 10.58 rounding 0.02 payable 10.60",
       "01 6.00: 9.98 0.60"},
      {"bill discount",
       95.40,
       0,
       {line("A1", 2, 50, 106, 6, 6), line("-D", 1, -10.60, -10.60, 0, 0)},
       "lines 100.00 allowance 10.60 charge 0.00 exclusive 89.40 tax 6.00 inclusive 95.40 rounding 0.00 payable 95.40",
       "01 6.00: 89.40 6.00"},
      {"points",
       45,
       0,
       {line("A1", 1, 50, 50, 0, 0), line("_REDEMPTPOINT", 1, -5, -5, 0, 0)},
       "lines 50.00 allowance 5.00 charge 0.00 exclusive 45.00 tax 0.00 inclusive 45.00 rounding 0.00 payable 45.00",
       "06 0.00: 45.00 0.00"},
      {"bill discount, points and rounding over two categories",
       99.95,
       -0.02,
       {line("T1", 1, 100, 106, 6, 6), line("Z1", 1, 5, 5, 0, 0), line("-D", 1, -11, -11, 0, 0),
        line("_REDEMPTPOINT", 1, -0.03, -0.03, 0, 0)},
       "lines 105.00 allowance 11.03 charge 0.00 exclusive 93.97 tax 6.00 inclusive 99.97 rounding -0.02 payable 99.95",
       "01 6.00: 89.49 6.00 | 06 0.00: 4.48 0.00"},
      // The exempt line comes first and takes only its share of the discount.
      {"bill discount on a bill whose first line is exempt",
       100.40,
       0,
       {line("X1", 1, 3.5, 3.5, 0, -1), line("T1", 1, 100, 106, 6, 6), line("-D", 1, -9.10, -9.10, 0, 0)},
       "lines 103.50 allowance 9.10 charge 0.00 exclusive 94.40 tax 6.00 inclusive 100.40 rounding 0.00 payable 100.40",
       "E 0.00: 3.20 0.00 | 01 6.00: 91.20 6.00"},
      {"categories in the order the lines show them",
       42.30,
       0,
       {line("X1", 1, 3.5, 3.5, 0, -1), line("T1", 1, 20, 21.2, 1.2, 6), line("Z1", 1, 5, 5, 0, 0),
        line("T2", 1, 10, 10.6, 0.6, 6), line("X2", 1, 2, 2, 0, -1)},
       "lines 40.50 allowance 0.00 charge 0.00 exclusive 40.50 tax 1.80 inclusive 42.30 rounding 0.00 payable 42.30",
       "E 0.00: 5.50 0.00 | 01 6.00: 30.00 1.80 | 06 0.00: 5.00 0.00"},
      {"two sales tax rates",
       42.80,
       0,
       {line("T1", 1, 10, 10.6, 0.6, 6), line("T2", 1, 10, 11, 1, 10), line("T3", 1, 20, 21.2, 1.2, 6)},
       "lines 40.00 allowance 0.00 charge 0.00 exclusive 40.00 tax 2.80 inclusive 42.80 rounding 0.00 payable 42.80",
       "01 6.00: 30.00 1.80 | 01 10.00: 10.00 1.00"},
      {"exempt lines",
       20,
       0,
       {line("X1", 1, 12, 12, 0, -1), line("X2", 2, 4, 8, 0, -1)},
       "lines 20.00 allowance 0.00 charge 0.00 exclusive 20.00 tax 0.00 inclusive 20.00 rounding 0.00 payable 20.00",
       "E 0.00: 20.00 0.00"},
      {"discounted lines",
       28.08,
       0,
       {line("D1", 2, 10, 19.08, 1.08, 6, "10%"), line("D2", 1, 10, 9, 0, 0, "1.00")},
       "lines 27.00 allowance 0.00 charge 0.00 exclusive 27.00 tax 1.08 inclusive 28.08 rounding 0.00 payable 28.08",
       "01 6.00: 18.00 1.08 | 06 0.00: 9.00 0.00"},
      {"discounted line under a bill discount",
       17.12,
       0,
       {line("D1", 2, 10, 19.08, 1.08, 6, "10%"), line("-D", 1, -1.96, -1.96, 0, 0)},
       "lines 18.00 allowance 1.96 charge 0.00 exclusive 16.04 tax 1.08 inclusive 17.12 rounding 0.00 payable 17.12",
       "01 6.00: 16.04 1.08"},
      {"bill charge",
       12,
       0,
       {line("Z1", 1, 10, 10, 0, 0)},
       "lines 10.00 allowance 0.00 charge 2.00 exclusive 12.00 tax 0.00 inclusive 12.00 rounding 0.00 payable 12.00",
       "06 0.00: 12.00 0.00"},
      {"no lines",
       5,
       0,
       {},
       "lines 0.00 allowance 0.00 charge 5.00 exclusive 5.00 tax 0.00 inclusive 5.00 rounding 0.00 payable 5.00",
       ""},
      // 1.005 and 1.125 are written 1.00 and 1.12, 0.005 is written 0.01:
      // the totals add up the amounts as written.
      {"amounts on the half cent",
       1.125,
       0,
       {line("H1", 1, 1.005, 1.005, 0.005, 6), line("H2", 1, 0.125, 0.125, 0, 0)},
       "lines 1.11 allowance 0.00 charge 0.00 exclusive 1.11 tax 0.01 inclusive 1.12 rounding 0.00 payable 1.12",
       "01 6.00: 0.99 0.01 | 06 0.00: 0.12 0.00"},
  };
  for (const Case& c : cases) {
    // The expected texts are the same in both passes, because a credit note writes the amounts
    // without the minus sign.
    for (const bool returned : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (returned ? ", returned" : ""));
      const auto [bill, rows] = sold_or_returned(c.docamt, c.rounding, c.lines, returned);
      const std::string document = ubl_invoice_xml_build(bill, rows, cash, company(), fixed_clock());
      // No case in this table has a docamt of zero, so the returned bill is negative and has to be
      // a credit note, 02.
      EXPECT_NE(document.find(returned ? ">02</cbc:InvoiceTypeCode>" : ">01</cbc:InvoiceTypeCode>"), std::string::npos);
      WrittenTotals written;
      EXPECT_TRUE(bill_adds_up(document, rows, &written));
      // totals_add_up shows that the sums are consistent; the literal texts show that they are the
      // right ones. Either check alone would let the other kind of mistake through.
      EXPECT_EQ(written.totals, c.totals);
      EXPECT_EQ(written.subtotals, c.subtotals);
    }
  }
}

// Takes a copy, so that the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::ranges::sort(texts);
  return texts;
}

// Turns the joined text into a sorted list, since reversing the rows also changes which category
// appears first.
std::vector<std::string> split_subtotals(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(" | ", start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    // Steps over the three characters of " | ". After the last part, `end` is the text's size, so
    // `start` lies beyond it and the loop ends; an empty text gives an empty list.
    start = end + 3;
  }
  return sorted(parts);
}

// A sale and a return on one bill. The line of the other sign than the
// bill is written as a negative line, so the same figures come out whatever
// the order of the lines and whether the bill is a sale or returned whole
// (as a credit note). The written lines and subtotals are compared as
// sets: their order follows the rows.
TEST(UblInvoice, ExchangeBillsAddUpInAnyLineOrder) {
  // Unlike in the test above, subtotals and lines are lists, compared after sorting. A line reads
  // as quantity x price, less a discount if there is one, = net amount, then the tax: "-2.00 x
  // 10.00 - -2.00 = -18.00" is a returned line whose discount is negative as well.
  struct Case {
    const char* name;
    double docamt;
    double rounding;
    std::vector<Json> rows;
    const char* totals;
    std::vector<std::string> subtotals;
    std::vector<std::string> lines;
  };
  // The sign of a line is relative to its bill. In "same rate", 106.00 less 31.80 is 74.20, and
  // the single subtotal nets both the value, 100.00 - 30.00, and the tax, 6.00 - 1.80. In "two
  // categories" the return stands alone in its category, so that subtotal is negative.
  const Case cases[] = {
      {"same rate",
       74.20,
       0,
       {line("A1", 2, 50, 106, 6, 6), line("R1", -1, 30, -31.80, -1.80, 6)},
       "lines 70.00 allowance 0.00 charge 0.00 exclusive 70.00 tax 4.20 inclusive 74.20 rounding 0.00 payable 74.20",
       {"01 6.00: 70.00 4.20"},
       {"2.00 x 50.00 = 100.00 tax 6.00", "-1.00 x 30.00 = -30.00 tax -1.80"}},
      {"two categories",
       86,
       0,
       {line("A1", 1, 100, 106, 6, 6), line("R1", -1, 20, -20, 0, 0)},
       "lines 80.00 allowance 0.00 charge 0.00 exclusive 80.00 tax 6.00 inclusive 86.00 rounding 0.00 payable 86.00",
       {"01 6.00: 100.00 6.00", "06 0.00: -20.00 0.00"},
       {"1.00 x 100.00 = 100.00 tax 6.00", "-1.00 x 20.00 = -20.00 tax 0.00"}},
      {"with rounding",
       7.55,
       -0.02,
       {line("A1", 1, 10.57, 10.57, 0, 0), line("R1", -1, 3, -3, 0, 0), line("RTN5Cents", 1, -0.02, -0.02, 0, 0)},
       "lines 7.57 allowance 0.00 charge 0.00 exclusive 7.57 tax 0.00 inclusive 7.57 rounding -0.02 payable 7.55",
       {"06 0.00: 7.57 0.00"},
       {"1.00 x 10.57 = 10.57 tax 0.00", "-1.00 x 3.00 = -3.00 tax 0.00"}},
      // The bill discount is shared by the two categories in proportion,
      // 100.00 to 30.00: 10.46 and 3.13, and the cent left over to 01.
      {"with a bill discount",
       122.40,
       0,
       {line("A1", 1, 100, 106, 6, 6), line("B1", 1, 50, 50, 0, 0), line("R1", -1, 20, -20, 0, 0),
        line("-D", 1, -13.60, -13.60, 0, 0)},
       "lines 130.00 allowance 13.60 charge 0.00 exclusive 116.40 tax 6.00 inclusive 122.40 rounding 0.00 "
       "payable 122.40",
       {"01 6.00: 89.53 6.00", "06 0.00: 26.87 0.00"},
       {"1.00 x 100.00 = 100.00 tax 6.00", "1.00 x 50.00 = 50.00 tax 0.00", "-1.00 x 20.00 = -20.00 tax 0.00"}},
      {"a returned discounted line",
       8.60,
       0,
       {line("A1", 1, 26.60, 26.60, 0, 0), line("R1", -2, 10, -18, 0, 0, "10%")},
       "lines 8.60 allowance 0.00 charge 0.00 exclusive 8.60 tax 0.00 inclusive 8.60 rounding 0.00 payable 8.60",
       {"06 0.00: 8.60 0.00"},
       {"1.00 x 26.60 = 26.60 tax 0.00", "-2.00 x 10.00 - -2.00 = -18.00 tax 0.00"}},
      // A free item (amount 0) goes with the bill, never as a return.
      {"with a free item",
       6,
       0,
       {line("A1", 1, 10, 10, 0, 0), line("F1", 1, 0, 0, 0, 0), line("R1", -1, 4, -4, 0, 0)},
       "lines 6.00 allowance 0.00 charge 0.00 exclusive 6.00 tax 0.00 inclusive 6.00 rounding 0.00 payable 6.00",
       {"06 0.00: 6.00 0.00"},
       {"1.00 x 10.00 = 10.00 tax 0.00", "1.00 x 0.00 = 0.00 tax 0.00", "-1.00 x 4.00 = -4.00 tax 0.00"}},
      // Returned whole, a bill of 0.00 stays an invoice: its lines change
      // places instead.
      {"totalling zero",
       0,
       0,
       {line("A1", 1, 100, 106, 6, 6), line("R1", -1, 100, -106, -6, 6)},
       "lines 0.00 allowance 0.00 charge 0.00 exclusive 0.00 tax 0.00 inclusive 0.00 rounding 0.00 payable 0.00",
       {"01 6.00: 0.00 0.00"},
       {"1.00 x 100.00 = 100.00 tax 6.00", "-1.00 x 100.00 = -100.00 tax -6.00"}},
  };
  for (const Case& c : cases) {
    for (const bool returned : {false, true}) {
      for (const bool reversed : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (returned ? ", returned" : "") + (reversed ? ", lines reversed" : ""));
        // Not const, because the rows may be reversed in place below.
        auto [bill, rows] = sold_or_returned(c.docamt, c.rounding, c.rows, returned);
        if (reversed) std::ranges::reverse(rows);
        const std::string document = ubl_invoice_xml_build(bill, rows, cash, company(), fixed_clock());
        // A returned bill of zero has docamt -0.0 and stays an invoice, 01; the other returned
        // bills are credit notes.
        EXPECT_NE(document.find(returned && c.docamt != 0 ? ">02</cbc:InvoiceTypeCode>" : ">01</cbc:InvoiceTypeCode>"),
                  std::string::npos);
        EXPECT_TRUE(xmllint_accepts(document));
        WrittenTotals written;
        EXPECT_TRUE(bill_adds_up(document, rows, &written));
        EXPECT_EQ(written.totals, c.totals);
        // Both sides are sorted, so the expected lists may be given in whatever order reads best.
        EXPECT_EQ(split_subtotals(written.subtotals), sorted(c.subtotals));
        EXPECT_EQ(sorted(written.lines), sorted(c.lines));
      }
    }
  }
}

// Scales weigh to the gram: a weighed quantity keeps its third decimal (and
// a fourth), so quantity x price still gives the line's amount.
TEST(UblInvoice, WeighedQuantitiesKeepTheirDecimals) {
  // The amounts are quantity x price rounded to the cent: 1.255 x 12.90 = 16.1895 gives 16.19.
  // With two decimals, 1.26 x 12.90 would give 16.25 and 1.25 x 12.90 would give 16.13 or 16.12,
  // so the line would no longer explain its amount. Together the four amounts make 32.54.
  const std::vector<Json> rows = {line("W1", 1.255, 12.90, 16.19, 0, 0), line("W2", 0.125, 8, 1, 0, 0),
                                  line("W3", 1.23456, 10, 12.35, 0, 0), line("W4", 2, 1.5, 3, 0, 0)};
  for (const bool returned : {false, true}) {
    SCOPED_TRACE(returned ? "returned" : "sold");
    const auto [bill, signed_rows] = sold_or_returned(32.54, 0, rows, returned);
    const std::string document = ubl_invoice_xml_build(bill, signed_rows, cash, company(), fixed_clock());
    WrittenTotals written;
    EXPECT_TRUE(bill_adds_up(document, signed_rows, &written));
    // Compared in order, since the written lines follow the rows. 1.23456 is rounded to four
    // decimals, 1.2346, while 2 keeps two zeros as 2.00.
    EXPECT_EQ(written.lines,
              (std::vector<std::string>{"1.255 x 12.90 = 16.19 tax 0.00", "0.125 x 8.00 = 1.00 tax 0.00",
                                        "1.2346 x 10.00 = 12.35 tax 0.00", "2.00 x 1.50 = 3.00 tax 0.00"}));
  }
}

// The identification type goes into an attribute and the currency into
// attributes and an element: both escaped, so the document stays one
// well-formed document with the values as given.
TEST(UblInvoice, BuyerIdTypeAndCurrencyAreEscaped) {
  Json bill = walk_in_bill(10);
  // Not one of the known type numbers, so it is written as given and reaches the attribute, where
  // a bare quote would end the value early.
  bill["idtype"] = "X\"<&";
  bill["currencycode"] = "M\"<&";
  // The builder takes spans, which do not own their rows. The temporary vector lives until the end
  // of this statement, and the result is a string of its own.
  std::string document = ubl_invoice_xml_build(bill, std::vector<Json>{line("A1", 1, 10, 10, 0, 0)}, cash, company(),
                                               fixed_clock());
  EXPECT_TRUE(xmllint_accepts(document));
  EXPECT_NE(document.find("<cbc:ID schemeID=\"X&quot;&lt;&amp;\">NA</cbc:ID>"), std::string::npos);
  EXPECT_NE(document.find("<cbc:DocumentCurrencyCode>M&quot;&lt;&amp;</cbc:DocumentCurrencyCode>"), std::string::npos);
  EXPECT_NE(document.find("<cbc:PayableAmount currencyID=\"M&quot;&lt;&amp;\">10.00</cbc:PayableAmount>"),
            std::string::npos);
}

// Texts typed at the counter may carry control characters (a form feed, a
// pasted U+0001): the document stays well-formed without them.
TEST(UblInvoice, ControlCharactersInTextsLeaveAWellFormedDocument) {
  // A hex escape runs on as long as hex digits follow. The spaces and the letters S, G and Y after
  // the escapes below end them; a letter from A to F in such a place would become part of the
  // code.
  Json bill = walk_in_bill(10);
  bill["companyname"] = "Tan\x01 & Sons\x0C";
  // The last three bytes are U+FFFF in UTF-8. XML forbids it, as it does U+FFFE in the seller's
  // name below, although both are correctly encoded.
  bill["address1"] = "3 Lorong\x1F Satu\xEF\xBF\xBF";
  Json line_row = line("A1", 1, 10, 10, 0, 0);
  // The vertical tab is forbidden in XML and goes; the horizontal tab is allowed and has to stay.
  line_row["description"] = "Teh\x0B tarik\tpanas";
  // The control character has to go before the country is looked up: "MY" is found and becomes
  // MYS, while the text with the character inside would not match. The seller's country below
  // becomes SGP in the same way.
  bill["country"] = "M\x03Y";
  Json seller = company();
  seller["companyName"] = "Kedai\x01 Maju\xEF\xBF\xBE";
  seller["country"] = "\x1FS\x02G";
  const std::string document = ubl_invoice_xml_build(bill, std::vector<Json>{line_row}, cash, seller, fixed_clock());
  EXPECT_TRUE(xmllint_accepts(document));
  for (const char* kept :
       {"Tan &amp; Sons", "3 Lorong Satu<", "Teh tarik\tpanas", "Kedai Maju<",
        "listAgencyID=\"6\">SGP</cbc:IdentificationCode>", "listAgencyID=\"6\">MYS</cbc:IdentificationCode>"})
    EXPECT_NE(document.find(kept), std::string::npos) << kept;
}

TEST(UblInvoice, OrdinaryCodesAreWrittenAsGiven) {
  struct Case {
    Json idtype;
    Json currency;
    const char* scheme;
    const char* written_currency;
  };
  // Columns are the idtype, the currency, and how both are written. Types 1 to 4 have scheme
  // names, as number or text; an empty type counts as BRN, and other texts pass through. A
  // currency is trimmed, and blanks, dashes or null give MYR.
  const Case cases[] = {
      {"", "MYR", "BRN", "MYR"},      {"1", " SGD ", "BRN", "SGD"},  {"2", "----", "NRIC", "MYR"},
      {3, "   ", "PASSPORT", "MYR"},  {"4", nullptr, "ARMY", "MYR"}, {"PASSPORT", "MYR", "PASSPORT", "MYR"},
      {"NRIC", "MYR", "NRIC", "MYR"}, {"5", "MYR", "5", "MYR"},
  };
  for (const Case& c : cases) {
    Json bill = walk_in_bill(1);
    bill["idtype"] = c.idtype;
    bill["currencycode"] = c.currency;
    std::string document = ubl_invoice_xml_build(bill, {}, cash, company(), fixed_clock());
    SCOPED_TRACE(c.scheme);
    EXPECT_NE(document.find(std::string("<cbc:ID schemeID=\"") + c.scheme + "\">NA</cbc:ID>"), std::string::npos);
    // The "<" after the currency makes the match exact, so "MYR" followed by further characters
    // would not pass.
    EXPECT_NE(document.find(std::string("<cbc:DocumentCurrencyCode>") + c.written_currency + "<"), std::string::npos);
  }
}

TEST(PaymentMeans, FirstMatchingRuleOfTheFirstRow) {
  struct Case {
    std::vector<Json> payments;
    const char* code;
  };
  // Returns Json explicitly, so that the braces form one object with two fields.
  auto pay = [](const char* type, const char* name) { return Json{{"payment_type", type}, {"payment_name", name}}; };
  // Several rows would fit more than one rule and so pin the order of the rules: a card named
  // "Bank Card" or "Credit Term" is still 03. The last case has a card in the second row, which
  // must not count.
  const std::vector<Case> cases = {
      {{pay("Card", "VISA")}, "03"},
      {{pay("Other", "DuitNow QR")}, "02"},
      {{pay("Online", "Bank Transfer")}, "02"},
      {{pay("BANK", "")}, "02"},
      {{pay("Account", "Credit Term")}, "04"},
      {{pay("EWALLET", "TNG")}, "05"},
      {{pay("Other", "E-Wallet GrabPay")}, "05"},
      {{pay("Card", "Bank Card")}, "03"},
      {{pay("Card", "Credit Term")}, "03"},
      {{pay("Cash", "Cash")}, "01"},
      {{pay("", "")}, "01"},
      {{}, "01"},
      {{pay("Cash", ""), pay("Card", "VISA")}, "01"},
  };
  for (const Case& c : cases) {
    // The failure message guards against the empty list before it looks at the first row. The code
    // is checked twice, from the function itself and as written into the document.
    EXPECT_EQ(payment_means_code(c.payments), c.code) << (c.payments.empty() ? "none" : c.payments[0].dump());
    std::string document = ubl_invoice_xml_build(walk_in_bill(1), {}, c.payments, company(), fixed_clock());
    EXPECT_NE(document.find(std::string("<cbc:PaymentMeansCode>") + c.code + "</"), std::string::npos);
  }
}

// A discount is the line's list value less its net amount, kept from half a
// cent up and written in the amount format.
TEST(UblInvoice, DiscountsFromHalfACentUp) {
  // One row of quantity 1 without tax, so the discount is simply unitprice less amount.
  struct Case {
    double unitprice;
    double amount;
    const char* allowance;  // nullptr: no allowance
  };
  // The difference is judged on its binary value: 10 - 9.995 lies just above half a cent and gives
  // 0.01, while 10 - 9.9951 stays below it and gives none. The two exact ties show the rounding:
  // 0.125 becomes 0.12 and 0.375 becomes 0.38.
  const Case cases[] = {
      {10, 9.995, "0.01"},                                          // 0.0050000000000008 in binary
      {10, 9.9951, nullptr},                                        // 0.0049
      {10, 9.996, nullptr},                                         // 0.004
      {10, 9.985, "0.02"},                                          // 0.0150000000000006
      {10.125, 10, "0.12"},                                         // an exact tie goes to the even digit
      {10.375, 10, "0.38"},  {10, 10, nullptr}, {10, 11, nullptr},  // sold above the list price
  };
  for (const Case& c : cases) {
    // The disc text has to be non-empty; without one, a line sold below its price gets no
    // allowance.
    std::vector<Json> rows = {line("A1", 1, c.unitprice, c.amount, 0, 0, "disc")};
    std::string document = ubl_invoice_xml_build(walk_in_bill(c.amount), rows, cash, company(), fixed_clock());
    std::size_t at = document.find("<cbc:AllowanceChargeReason>Discount</cbc:AllowanceChargeReason>");
    SCOPED_TRACE(c.amount);
    if (!c.allowance) {
      EXPECT_EQ(at, std::string::npos);
      continue;
    }
    // 63 is the length of the reason element searched for above, and 69 that of the amount element
    // with its closing tag and line break. Both hold for a three-letter currency and an amount of
    // four characters, so a case with an allowance of 10.00 would need another length.
    EXPECT_EQ(document.substr(at + 63, 69),
              std::string("<cbc:Amount currencyID=\"MYR\">") + c.allowance + "</cbc:Amount></cac:AllowanceCharge>\n");
  }
}

TEST(UblInvoice, TelephonesLoseSpacesAndDashes) {
  Json bill = walk_in_bill(1);
  // A phone1 of blanks counts as missing, so the mobile number is taken.
  bill["phone1"] = " ";
  bill["mobile"] = "012-3456789";
  Json seller = company();
  // Nothing is left of this number without its spaces and dashes, so the fallback NA000000 has to
  // appear; it must be chosen after the stripping, not before.
  seller["phone"] = " - - ";
  std::string document = ubl_invoice_xml_build(bill, {}, cash, seller, fixed_clock());
  EXPECT_NE(document.find("<cbc:Telephone>0123456789</cbc:Telephone>"), std::string::npos);
  EXPECT_NE(document.find("<cbc:Telephone>NA000000</cbc:Telephone>"), std::string::npos);
}

TEST(UblInvoice, AmountsReadAsInfinityOrNotANumberAreZero) {
  Json bill = walk_in_bill(1);
  // JSON has no number for infinity or NaN, so they can only come in as text that is read as a
  // number.
  bill["docamt"] = "inf";
  bill["usc_rounding"] = "nan";
  std::string document = ubl_invoice_xml_build(bill, {}, cash, company(), fixed_clock());
  EXPECT_NE(document.find("<cbc:PayableAmount currencyID=\"MYR\">0.00</cbc:PayableAmount>"), std::string::npos);
  EXPECT_NE(document.find("<cbc:PayableRoundingAmount currencyID=\"MYR\">0.00</"), std::string::npos);
  EXPECT_TRUE(xmllint_accepts(document));
}

}  // namespace
}  // namespace vontrel::einvoice
