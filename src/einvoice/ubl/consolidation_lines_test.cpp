#include "einvoice/ubl/consolidation_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vontrel::einvoice {
namespace {

struct Expected {
  std::string description;
  double amount;
  double taxamt;
  double taxrate;
};

void expect_lines(const std::vector<ConsolidationLine>& lines, const std::vector<Expected>& expected) {
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].description, expected[i].description);
    EXPECT_DOUBLE_EQ(lines[i].amount, expected[i].amount);
    EXPECT_DOUBLE_EQ(lines[i].taxamt, expected[i].taxamt);
    EXPECT_DOUBLE_EQ(lines[i].taxrate, expected[i].taxrate);
  }
}

Json bill(std::string docno, Json dockey, Json docamt, Json rounding = 0) {
  return {{"docno", docno}, {"dockey", dockey}, {"docamt", docamt}, {"usc_rounding", rounding}};
}

Json row(Json dockey, Json rate, Json amount, Json tax = 0, std::string itemcode = "ITEM") {
  return {{"itemcode", itemcode}, {"dockey", dockey}, {"taxrate", rate}, {"amount", amount}, {"taxamt", tax}};
}

TEST(ConsolidationLines, WorkedExample) {
  std::vector<Json> bills = {bill("CS0004", 4, 1.00), bill("CS0001", 1, 10.00), bill("CS0002", 2, 5.00)};
  std::vector<Json> details = {row(1, 6, 9.00, 0.51), row(1, 0, -1.00, 0, "-D"), row(2, 6, 3.00, 0.17),
                               row(2, 8, 2.50, 0.19)};
  expect_lines(consolidation_lines_build(bills, details), {{"Consolidate Doc No : CS0001 ~ CS0002", -0.50, 0, 0},
                                                           {"Consolidate Doc No : CS0001 ~ CS0002", 13.00, 0.68, 6},
                                                           {"Consolidate Doc No : CS0001 ~ CS0002", 2.50, 0.19, 8},
                                                           {"Consolidate Doc No : CS0004", 1.00, 0, 0}});
}

TEST(ConsolidationLines, EmptyBillListGivesNoLines) {
  std::vector<Json> details = {row(1, 6, 9)};
  EXPECT_TRUE(consolidation_lines_build({}, details).empty());
}

TEST(ConsolidationLines, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<Json> bills;
    std::vector<Json> details;
    std::vector<Expected> expected;
  };
  const std::vector<Case> cases = {
      {"lower-case -d is an item", {bill("A1", 1, 5)}, {row(1, 0, 5, 0, "-d")}, {{"Consolidate Doc No : A1", 5, 0, 0}}},
      {"6 and the text 6.00 share a key",
       {bill("A1", 1, 5)},
       {row(1, 6, 2), row(1, "6.00", 3)},
       {{"Consolidate Doc No : A1", 5, 0, 6}}},
      {"rate keys in byte order",
       {bill("A1", 1, 10)},
       {row(1, 8, 1), row(1, 6.5, 2), row(1, 6, 3), row(1, 10, 4)},
       {{"Consolidate Doc No : A1", 4, 0, 10},
        {"Consolidate Doc No : A1", 3, 0, 6},
        {"Consolidate Doc No : A1", 2, 0, 6.5},
        {"Consolidate Doc No : A1", 1, 0, 8}}},
      {"residue within 1e-7 is left",
       {bill("A1", 1, 1.00000005)},
       {row(1, 6, 1, 0.06), row(1, 8, 0)},
       {{"Consolidate Doc No : A1", 1, 0.06, 6}, {"Consolidate Doc No : A1", 0, 0, 8}}},
      {"residue of 2e-7 goes to a new rate-0 line",
       {bill("A1", 1, 1.0000002)},
       {row(1, 6, 1, 0.06), row(1, 8, 0)},
       {{"Consolidate Doc No : A1", 1.0000002 - 1, 0, 0},
        {"Consolidate Doc No : A1", 1, 0.06, 6},
        {"Consolidate Doc No : A1", 0, 0, 8}}},
      {"one entry takes the residue whatever its rate",
       {bill("A1", 1, 10.5, 0.02)},
       {row(1, 6, 10, 0.57)},
       {{"Consolidate Doc No : A1", 10.48, 0.57, 6}}},
      {"two rates and a zero-rate row: the zero-rate amount grows",
       {bill("A1", 1, 12)},
       {row(1, 6, 5, 0.28), row(1, 0, 4)},
       {{"Consolidate Doc No : A1", 7, 0, 0}, {"Consolidate Doc No : A1", 5, 0.28, 6}}},
      {"bill without rows gives a zero line even at 0",
       {bill("A1", 1, 0.02, 0.02)},
       {},
       {{"Consolidate Doc No : A1", 0, 0, 0}}},
      {"shared dockey: the first in number order takes the rows",
       {bill("A2", 7, 3), bill("A1", 7, 5)},
       {row(7, 6, 5, 0.3)},
       {{"Consolidate Doc No : A1 ~ A2", 3, 0, 0}, {"Consolidate Doc No : A1 ~ A2", 5, 0.3, 6}}},
      {"number 42 joins text 42",
       {bill("A1", "42", 5)},
       {row(42, 6, 5, 0.3)},
       {{"Consolidate Doc No : A1", 5, 0.3, 6}}},
      {"rows of bills not selected are dropped",
       {bill("A1", 1, 0)},
       {row(9, 6, 5)},
       {{"Consolidate Doc No : A1", 0, 0, 0}}},
      {"CS0099 and CS0100 are one run",
       {bill("CS0100", 2, 2), bill("CS0099", 1, 1)},
       {},
       {{"Consolidate Doc No : CS0099 ~ CS0100", 3, 0, 0}}},
      {"CS99 and CS0100 are two runs",
       {bill("CS0100", 2, 2), bill("CS99", 1, 1)},
       {},
       {{"Consolidate Doc No : CS99", 1, 0, 0}, {"Consolidate Doc No : CS0100", 2, 0, 0}}},
      {"CS100 and CS0100 are two runs",
       {bill("CS0100", 2, 2), bill("CS100", 1, 1)},
       {},
       {{"Consolidate Doc No : CS100", 1, 0, 0}, {"Consolidate Doc No : CS0100", 2, 0, 0}}},
      {"A9 and B10 are two runs",
       {bill("B10", 2, 2), bill("A9", 1, 1)},
       {},
       {{"Consolidate Doc No : A9", 1, 0, 0}, {"Consolidate Doc No : B10", 2, 0, 0}}},
      {"the same number twice opens two runs",
       {bill("CS0001", 1, 1), bill("CS0001", 2, 2)},
       {},
       {{"Consolidate Doc No : CS0001", 1, 0, 0}, {"Consolidate Doc No : CS0001", 2, 0, 0}}},
      {"ordering: CS10, CS010, CS11",
       {bill("CS11", 3, 3), bill("CS010", 2, 2), bill("CS10", 1, 1)},
       {},
       {{"Consolidate Doc No : CS10", 1, 0, 0},
        {"Consolidate Doc No : CS010", 2, 0, 0},
        {"Consolidate Doc No : CS11", 3, 0, 0}}},
      {"ordering: no digits before digits, 25 nines before X1",
       {bill("X1", 3, 3), bill("X9999999999999999999999999", 2, 2), bill("X", 1, 1)},
       {},
       {{"Consolidate Doc No : X", 1, 0, 0},
        {"Consolidate Doc No : X9999999999999999999999999", 2, 0, 0},
        {"Consolidate Doc No : X1", 3, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_lines(consolidation_lines_build(c.bills, c.details), c.expected);
  }
}

TEST(DocNoSuffix, SplitsTheTrailingDigits) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> number;
    std::string prefix;
    std::size_t digits;
  };
  const Case cases[] = {
      {"INV-0099", 99, "INV-", 4},
      {"CS12", 12, "CS", 2},
      {"2024", 2024, "", 4},
      {"ABC", std::nullopt, "ABC", 0},
      {"", std::nullopt, "", 0},
      {"X9999999999999999999999999", std::nullopt, "X", 25},
      {"A-5", 5, "A-", 1},
      {"A000018446744073709551615", 18446744073709551615u, "A", 24},
      {"Ａ１２", std::nullopt, "Ａ１２", 0},  // full-width digits are not digits
  };
  for (const Case& c : cases) {
    DocNoSplit split = doc_no_numeric_suffix(c.text);
    EXPECT_EQ(split.number, c.number) << c.text;
    EXPECT_EQ(split.prefix, c.prefix) << c.text;
    EXPECT_EQ(split.digit_count, c.digits) << c.text;
  }
}

TEST(DocNoSuccessor, PadsToTheDigitCount) {
  EXPECT_EQ(doc_no_successor("CS00099"), "CS00100");
  EXPECT_EQ(doc_no_successor("A9"), "A10");
  EXPECT_EQ(doc_no_successor("CS999"), "CS1000");
  EXPECT_EQ(doc_no_successor("CS99"), "CS100");
  EXPECT_EQ(doc_no_successor("ABC"), std::nullopt);
  EXPECT_EQ(doc_no_successor("A18446744073709551615"), std::nullopt);
  EXPECT_EQ(doc_no_successor("A" + std::string(65535, '0') + "1"), std::nullopt);
  std::optional<std::string> widest = doc_no_successor("A" + std::string(65534, '0') + "1");
  ASSERT_TRUE(widest);
  EXPECT_EQ(*widest, "A" + std::string(65534, '0') + "2");
}

TEST(RateKey, ShortestDecimalWithoutExponent) {
  EXPECT_EQ(rate_key(6), "6");
  EXPECT_EQ(rate_key(6.5), "6.5");
  EXPECT_EQ(rate_key(0), "0");
  EXPECT_EQ(rate_key(10), "10");
  EXPECT_EQ(rate_key(0.1), "0.1");
  EXPECT_EQ(rate_key(1e-7), "0.0000001");
  EXPECT_EQ(rate_key(1e20), "100000000000000000000");
}

}  // namespace
}  // namespace vontrel::einvoice
