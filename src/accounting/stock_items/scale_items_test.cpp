/*
 * Posts JSON bodies to the fill and import routes and checks two things: the reply text, and the
 * flags the run leaves in ST_ITEM. The fixture starts each test from its own database, adds items
 * whose codes sit on either side of the matching rule, and offers marked() to read the flags back.
 * B200 comes already marked from the shared scripts, so it also shows whether a run touched an
 * item it should have left alone. The last two tests break the database on purpose, with a trigger
 * and with a column of the wrong type, to check the error texts and the rollback.
 */
#include "accounting/stock_items/scale_items.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/stock_items/test_support.hpp"

namespace vontrel::accounting::stock_items {
namespace {

class ScaleItemsApi : public test::StockItemsApi {
 protected:
  void SetUp() override {
    StockItemsApi::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so without this
    // check the inserts would run with no database behind them.
    if (IsSkipped() || HasFatalFailure()) return;
    // For department 05 and length 7, only 200, 201 and 206 match. 201 has a trailing blank and is
    // still found; 202 ends in a letter, 203 has six digits, 204 holds 05 but not at the start,
    // and 205 has the right length but letters.
    isql("INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (200, '0512345', 'Ikan');\n"
         "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (201, '0554321 ', 'Udang');\n"
         "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (202, '0512345A', 'Huruf');\n"
         "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (203, '051234', 'Pendek');\n"
         "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (204, '1051234', 'Kedua');\n"
         "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (205, '05ABCDE', 'Abjad');\n"
         "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (206, '0599999', 'Akhir');\n"
         "COMMIT;");
  }

  // "CODE:scale/revert" of every item marked as a scale item, by code.
  std::vector<std::string> marked() const {
    std::vector<std::string> rows;
    // An item no run has marked holds null and is left out, while one set to false is still
    // listed, as "B200:false/false" in the import test.
    for (const Json& row : select("SELECT TRIM(CODE) AS CODE, UDF_IS_SCALE_ITEM, UDF_PRICE_REVERT_QTY FROM ST_ITEM "
                                  "WHERE UDF_IS_SCALE_ITEM IS NOT NULL ORDER BY CODE")) {
      rows.push_back(row.at("CODE").get<std::string>() + ":" + row.at("UDF_IS_SCALE_ITEM").dump() + "/" +
                     row.at("UDF_PRICE_REVERT_QTY").dump());
    }
    return rows;
  }
};

TEST_F(ScaleItemsApi, FillMarksTheDepartmentsDigitCodes) {
  auto reply = post("/fill_scale_items", R"({"department":" 05 ","codeLength":7,"priceRevertQty":"true"})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json answer = reply_json(reply);
  EXPECT_EQ(answer.at("count"), 3);
  std::vector<std::string> codes = answer.at("codes").get<std::vector<std::string>>();
  // Sorted so that the check does not depend on the order in which the reply lists the codes.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"0512345", "0554321", "0599999"}));
  // B200 was marked by the fixture; only the literal true sets the revert flag.
  EXPECT_EQ(marked(), (std::vector<std::string>{"0512345:true/false", "0554321:true/false", "0599999:true/false",
                                                "B200:true/null"}));
  // The fill also stamps LASTMODIFIED. Exactly three rows above the threshold means the items it
  // passed over were not stamped.
  EXPECT_EQ(select("SELECT COUNT(*) AS N FROM ST_ITEM WHERE LASTMODIFIED > 1750000000").dump(), R"([{"N":3}])");

  // A department without matching items is a success with a count of 0, not an error.
  EXPECT_EQ(post("/fill_scale_items", R"({"department":"99","codeLength":6})").text,
            R"({"ok":true,"count":0,"codes":[]})");
}

TEST_F(ScaleItemsApi, FillRefusesBadRequests) {
  // Five bodies break one rule each: one digit, three digits, a letter, a number in place of text,
  // and length 8.
  for (const char* body : {R"({"department":"5","codeLength":7})", R"({"department":"055","codeLength":7})",
                           R"({"department":"0A","codeLength":7})", R"({"department":5,"codeLength":7})",
                           R"({"department":"05","codeLength":8})", R"({"department":"05"})"}) {
    auto reply = post("/fill_scale_items", body);
    if (std::string(body) == R"({"department":"05"})") {
      EXPECT_EQ(reply.status, 200) << body;  // runs with the default length 6
      continue;
    }
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.text, R"({"ok":false,"error":"Department must be 00-99 and code length must be 6 or 7."})");
  }
  // A length of 7.5 is not refused but runs as the default 6, so the six-digit code comes back.
  // The loop's last body had already marked 051234, so the count covers matched items, not just
  // those whose flags change.
  EXPECT_EQ(post("/fill_scale_items", R"({"department":"05","codeLength":7.5})").text,
            R"({"ok":true,"count":1,"codes":["051234"]})");
}

TEST_F(ScaleItemsApi, ImportSetsBothFlagsByCodeIgnoringCase) {
  // "Yes" and " 1 " read as true, while the number 1.0 and "no" read as false. B200 therefore
  // loses the mark it came with: the import overwrites flags in both directions.
  auto reply = post("/import_scale_items",
                    R"({"items":[{"product":"a100","withPriceBarcode":"Yes","priceRevertQty":" 1 "},)"
                    R"({"product":"  "},{"product":"nosuch","withPriceBarcode":2},)"
                    R"({"product":"b200","withPriceBarcode":1.0,"priceRevertQty":"no"},"not an object"]})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  // Of five entries, the blank product and the bare string are skipped, which leaves 3 processed.
  // "nosuch" runs but matches no row, so 2 are counted as changed.
  EXPECT_EQ(reply.text, R"({"ok":true,"count":2,"processed":3})");
  EXPECT_EQ(marked(), (std::vector<std::string>{"A100:true/true", "B200:false/false"}));

  for (const char* body : {"{}", R"({"items":[]})", R"({"items":{"product":"A100"}})"}) {
    auto refused = post("/import_scale_items", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.text, R"({"ok":false,"error":"No scale items were supplied."})");
  }
}

TEST_F(ScaleItemsApi, AFailedUpdateLeavesNothingOfTheRunWritten) {
  // The trigger body contains semicolons, so isql needs another terminator while it reads it. The
  // trigger refuses one item of each run and lets the others through.
  isql("CREATE EXCEPTION SCALE_REFUSED 'refused';\n"
       "SET TERM ^;\n"
       "CREATE TRIGGER ST_ITEM_SCALE_GUARD FOR ST_ITEM BEFORE UPDATE AS BEGIN "
       "IF (NEW.CODE = '0599999' OR NEW.CODE = 'B200') THEN EXCEPTION SCALE_REFUSED; END^\n"
       "SET TERM ;^\n"
       "COMMIT;");
  auto fill = post("/fill_scale_items", R"({"department":"05","codeLength":7})");
  EXPECT_EQ(fill.status, 500) << fill.text;
  const Json failure = reply_json(fill);
  EXPECT_EQ(failure.at("error"), "Failed to fill Ardeno Accounting scale items.");
  EXPECT_TRUE(failure.at("detail").get<std::string>().starts_with("0599999: ")) << fill.text;

  auto import = post("/import_scale_items",
                     R"({"items":[{"product":"A100","withPriceBarcode":true},{"product":"B200"}]})");
  EXPECT_EQ(import.status, 500) << import.text;
  EXPECT_TRUE(reply_json(import).at("detail").get<std::string>().starts_with("B200: ")) << import.text;
  // B200 still has the fixture's mark, and neither A100 nor the other 05 codes have gained one.
  EXPECT_EQ(marked(), (std::vector<std::string>{"B200:true/null"}));
}

TEST_F(ScaleItemsApi, UnavailableColumnsStopBothRoutes) {
  // The ensure cannot turn a NUMERIC(9,2) column into a flag, so its report is not ok and both
  // routes stop before their own updates.
  isql("ALTER TABLE ST_ITEM DROP UDF_PRICE_REVERT_QTY; ALTER TABLE ST_ITEM ADD UDF_PRICE_REVERT_QTY NUMERIC(9,2); "
       "COMMIT;");
  for (const char* path : {"/fill_scale_items", "/import_scale_items"}) {
    auto reply = post(path, R"({"department":"05","codeLength":7,"items":[{"product":"A100"}]})");
    EXPECT_EQ(reply.status, 500) << path;
    EXPECT_EQ(reply_json(reply).at("detail"), "Ardeno Accounting scale-item DIY fields are unavailable.") << path;
  }
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
