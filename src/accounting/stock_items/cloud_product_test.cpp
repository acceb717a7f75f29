/*
 * Runs cloud stock item records through the product conversion and checks the batch that comes
 * out: rows, units, barcodes, counts and the newest change time. The table-driven test reduces a
 * batch to short "code/uom" keys, while other tests compare whole JSON dumps, so there the key
 * order and the explicit nulls are part of what is checked. Separate tests cover the parts below
 * the batch: the fields of one product record, the lookup over a unit row and its item, and the
 * short text sample of units.
 */
#include "accounting/stock_items/cloud_product.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vontrel::accounting::stock_items {
namespace {

// Malformed JSON text throws here, so a typo in a test's input shows up as a failed test and not
// as an empty list.
std::vector<Json> records_of(const std::string& array) { return Json::parse(array).get<std::vector<Json>>(); }

// The (product, uom) pairs of a batch's rows, "code/uom" each.
std::vector<std::string> row_pairs(const Json& batch, const char* list) {
  // A missing list, a missing key or a unit that is not text throws, so a null "uom" in a row
  // fails the test too.
  std::vector<std::string> pairs;
  for (const Json& row : batch.at(list)) {
    pairs.push_back(row.at("code").get<std::string>() + "/" + row.at("uom").get<std::string>());
  }
  return pairs;
}

TEST(CloudProductBuild, EmptyList) {
  // With no records the lists are still present and empty and the numbers are 0, so a reader of
  // the batch finds the same keys as in a full one.
  EXPECT_EQ(product_from_cloud_build({}).dump(),
            R"({"rows":[],"count":0,"sourceCount":0,"barcodes":[],"prices":[],"pricetags":[],"uoms":[],)"
            R"("serverEpoch":0,"method":"ardenoapi"})");
}

TEST(CloudProductBuild, RecordsToRowsUnitsAndBarcodes) {
  struct Case {
    std::string name;
    std::string records;
    std::vector<std::string> rows;
    std::vector<std::string> uoms;
    std::vector<std::string> barcodes;  // "code/barcode/uom"
    // Counts the input records, whether or not they gave a row.
    std::int64_t source_count;
    std::int64_t epoch;
  };
  // In the first case "-D" and the record without a code give no row, yet both count towards 3 and
  // the second one's "950" becomes the epoch; "-d" stays, so that skip depends on case. In case E
  // the list's barcodes come first and the item's own 111 last; the entry without a barcode is
  // dropped, and 333, which names no unit, takes the item's PCS. In case F the repeated 222/BOX
  // appears once. In the last case 12.5 reads 0 and "-7" does not pull the epoch below 0.
  const std::vector<Case> cases = {
      {"skipped codes still count",
       R"([{"code":"-D","uom":"PCS","lastmodified":900},{"uom":"PCS","lastmodified":"950"},{"code":"-d","uom":"PCS"}])",
       {"-d/PCS"},
       {"-d/PCS"},
       {},
       3,
       950},
      {"two units in list order",
       R"([{"code":"A","uoms":[{"uom":"PCS","price":1},{"uom":"BOX","price":10}],"lastmodified":5}])",
       {"A/PCS", "A/BOX"},
       {"A/PCS", "A/BOX"},
       {},
       1,
       5},
      {"first code and unit wins; case differs",
       R"([{"code":"A","uom":"PCS"},{"code":"A","uom":"PCS"},{"code":"A","uom":"pcs"}])",
       {"A/PCS", "A/pcs"},
       {"A/PCS", "A/pcs"},
       {},
       3,
       0},
      {"uom text stops the list lookup",
       R"([{"code":"B","uom":"PCS","stockitemuoms":[{"uom":"BOX"}]}])",
       {"B/PCS"},
       {"B/PCS"},
       {},
       1,
       0},
      {"a unit row without a unit takes the record's; without either it is dropped",
       R"([{"code":"C","unit":"KG","units":[{"price":2}]},{"code":"D","units":[{"price":2}]}])",
       {"C/KG"},
       {"C/KG"},
       {},
       2,
       0},
      {"barcodes from the list and from the item",
       R"([{"code":"E","uom":"PCS","barcode":"111","barcodes":[{"barcode":"222","uom":"BOX"},{"uom":"BOX"},{"barcodeno":"333"}]}])",
       {"E/PCS"},
       {"E/PCS"},
       {"E/222/BOX", "E/333/PCS", "E/111/PCS"},
       1,
       0},
      {"barcode list under another alias",
       R"([{"code":"F","salesuom":"PCS","sdsbarcode":[{"barcode":"222","uom":"BOX"},{"barcodeno":"333"},{"barcode":"222","uom":"BOX"}]}])",
       {"F/PCS"},
       {"F/PCS"},
       {"F/222/BOX", "F/333/PCS"},
       1,
       0},
      {"a decimal or exponent last-modified reads 0",
       R"([{"code":"G","uom":"U","lastmodified":12.5},{"code":"H","uom":"U","updated_epoch":"-7"}])",
       {"G/U", "H/U"},
       {"G/U", "H/U"},
       {},
       2,
       0},
  };
  for (const Case& c : cases) {
    const Json batch = product_from_cloud_build(records_of(c.records));
    EXPECT_EQ(row_pairs(batch, "rows"), c.rows) << c.name;
    EXPECT_EQ(row_pairs(batch, "uoms"), c.uoms) << c.name;
    // Compared as an ordered list, so the place of the item's own barcode after the listed ones is
    // checked as well.
    std::vector<std::string> barcodes;
    for (const Json& row : batch.at("barcodes")) {
      barcodes.push_back(row.at("code").get<std::string>() + "/" + row.at("barcode").get<std::string>() + "/" +
                         row.at("uom").get<std::string>());
    }
    EXPECT_EQ(barcodes, c.barcodes) << c.name;
    // "count" follows the rows left after skipping and removing duplicates: the repeated "A/PCS"
    // case has 2 here against a source count of 3.
    EXPECT_EQ(batch.at("count"), batch.at("rows").size()) << c.name;
    EXPECT_EQ(batch.at("sourceCount").get<std::int64_t>(), c.source_count) << c.name;
    EXPECT_EQ(batch.at("serverEpoch").get<std::int64_t>(), c.epoch) << c.name;
  }
}

// "barcode" comes before "stockitembarcode" among the list aliases: a
// barcode text there hides the list, and only the item's own barcode stays.
TEST(CloudProductBuild, BarcodeTextHidesALaterList) {
  const Json batch = product_from_cloud_build(records_of(
      R"([{"code":"E","uom":"PCS","barcode":"111","stockitembarcode":[{"barcode":"222","uom":"BOX"},{"barcodeno":"333"}]}])"));
  // With the list under "barcodes", case E above gives all three barcodes; here 222 and 333 are
  // gone and 111 takes the item's unit.
  EXPECT_EQ(batch.at("barcodes").dump(), R"([{"code":"E","barcode":"111","uom":"PCS"}])");
}

TEST(CloudProductFields, SourcesDefaultsAndOrder) {
  const Json item = Json::parse(
      R"({"code":"A1","Description":"Kopi","desc2":"K","BalSQty":"4","group":"BEV","uom":"PCS","price":3,)"
      R"("refcost":1,"rate":1,"isactive":null,"stock_control":"no","serial_number":1,"udftemplatetype":2,)"
      R"("lastmodified":"1700000000"})");
  const Json row = Json::parse(R"({"uom":"BOX","price":null,"unitcost":9,"isbase":"y","minprice":25})");
  // The unit row beats the item: cost is the row's 9, not the item's 1, and "uom" is the BOX
  // passed in while the default units keep the item's PCS. Flags are read from several forms: "y"
  // and 1 are true, "no" is false, and a null "isactive" counts as active. "qoh" keeps its text
  // "4", but the last-modified text becomes a number.
  const Json record = product_fields_from_cloud(item, row, "A1", "BOX");
  EXPECT_EQ(record.dump(),
            R"({"product":"A1","code":"A1","price":null,"cost":9,"uom":"BOX","description":"Kopi",)"
            R"("description2":"K","description3":null,"qoh":"4","stockgroup":"BEV","defuom_sl":"PCS",)"
            R"("defuom_ph":null,"defuom_st":"PCS","itemtype":null,"refprice":null,"refcost":9,"isbase":true,)"
            R"("remark1":null,"remark2":null,"sltax":null,"phtax":null,"tariff":null,"irbm_classification":null,)"
            R"("isactive":true,"stockcontrol":false,"serialnumber":true,"udf_is_scale_item":false,)"
            R"("udf_price_revert_qty":false,"udf_expiretype":null,"udf_expiretypevalue":null,"udf_templatetype":2,)"
            R"("lastmodified":1700000000})");
  // Other fields without a source appear as null; this one is left out altogether.
  EXPECT_FALSE(record.contains("udf_point"));
  // The row's null "price" is present, so neither price reaches the item's.
  // The unit row made from the item is the base unit; a listed row without
  // "isbase" is not, whatever the item says.
  const Json batch = product_from_cloud_build({item});
  // Without a unit list the item acts as its own unit row: its price 3 fills both price and
  // refprice, and its refcost 1 fills both cost fields.
  EXPECT_EQ(batch.at("uoms").dump(),
            R"([{"code":"A1","uom":"PCS","price":3,"cost":1,"refprice":3,"refcost":1,"isbase":true,"rate":1,)"
            R"("minprice":null}])");
  const Json listed = product_from_cloud_build(records_of(R"([{"code":"A1","isbase":true,"uoms":[{"uom":"PCS"}]}])"));
  EXPECT_EQ(listed.at("rows").at(0).at("isbase"), false);
}

TEST(JsonValueAnyOfTwo, RowFirstThenItem) {
  const std::vector<std::string_view> aliases = {"price", "refprice"};
  // Keys match in either case, and the row is tried with both aliases before the item is looked
  // at: the row's REFPRICE 2 wins although "price" stands first in the list.
  EXPECT_EQ(json_value_any_of_two(Json::parse(R"({"REFPRICE":2})"), Json::parse(R"({"price":3})"), aliases).dump(),
            "2");
  // "rate" is not among the aliases, so the row gives nothing and the item's 3 is used.
  EXPECT_EQ(json_value_any_of_two(Json::parse(R"({"rate":2})"), Json::parse(R"({"price":3})"), aliases).dump(), "3");
  // A null row is accepted as a row without fields; no match in either place gives null.
  EXPECT_EQ(json_value_any_of_two(Json(), Json::parse(R"({})"), aliases).dump(), "null");
}

TEST(ProductUnitSample, FirstFiveRecords) {
  EXPECT_EQ(product_unit_sample_text(records_of(R"([{"code":"A1","uom":"PCS","unitcode":12}])")),
            "A1: uom=PCS,unitcode=12");
  // Records with nothing to show leave no gap between the separators: the first and last vanish,
  // "B" stands without fields, and the record without a code starts at its unit, trimmed to KG.
  EXPECT_EQ(product_unit_sample_text(records_of(R"([{"rate":1},{"code":"B"},{"UOM":" KG "},{"uom":null}])")),
            "B | uom=KG");
  // The five empty records use up the sample, so the sixth is not reached although it has a code
  // and a unit.
  EXPECT_EQ(product_unit_sample_text(records_of(
                R"([{"x":1},{"x":1},{"x":1},{"x":1},{"x":1},{"code":"late","uom":"PCS"},{"code":"later"}])")),
            "none");
  const std::string long_list(100, 'x');
  const std::string sample = product_unit_sample_text({Json{{"code", "L"}, {"defuom_st", Json::array({long_list})}}});
  // A value is cut at 80 characters of its JSON text: the bracket and quote take 2 and leave room
  // for 78 of the 100 letters, with no closing quote.
  EXPECT_EQ(sample, "L: defuom_st=[\"" + std::string(78, 'x'));
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
