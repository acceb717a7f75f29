/*
 * Pins the shared e-invoice field rules with tables of cases: how a row is read into the record,
 * when a record counts as carrying data, when two records differ, and when a target keeps its own
 * values. The tests run a local case array through one function and name the failing case by its
 * literals or its name, so a new rule needs little more than a new entry. Rows are mostly given as
 * JSON text, which keeps the difference between 2, 2.0 and "2" that these rules turn on.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "einvoice/status_fields.hpp"

namespace vontrel::einvoice {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// The members are listed in the record's order because the first test also compares dumped text.
Json fields(std::int64_t status, std::string uuid, std::string longid, std::string internalid, std::int64_t type) {
  return Json{{"irbm_status", status},
              {"irbm_uuid", uuid},
              {"irbm_longid", longid},
              {"irbm_internalid", internalid},
              {"submissiontype", type}};
}

// A status of "+4" gives 4, while " 2" and 2.0 give 0, since the integer reading takes neither
// blanks nor floats. 18446744073709551615 does not fit a signed 64-bit integer and gives 0 as
// well. Identifiers are more lenient: blanks around them go, and 15 or true become text. A row
// that is not an object gives the empty record.
TEST(EinvoiceFieldsFromJson, ReadsExactKeysWithTheIntegerReading) {
  struct Case {
    const char* row;
    Json expected;
  } cases[] = {
      {R"({"irbm_status": "2", "irbm_uuid": "  ABC  "})", fields(2, "ABC", "", "", 0)},
      {R"({"irbm_status": " 2"})", fields(0, "", "", "", 0)},
      {R"({"irbm_status": 2.0})", fields(0, "", "", "", 0)},
      {R"({"IRBM_STATUS": 3, "IRBM_UUID": "X"})", fields(0, "", "", "", 0)},
      {R"({"irbm_status": "+4", "submissiontype": "-17"})", fields(4, "", "", "", -17)},
      {R"({"irbm_status": 18446744073709551615, "submissiontype": true})", fields(0, "", "", "", 0)},
      {R"({"irbm_longid": 15, "irbm_internalid": true, "irbm_uuid": null})", fields(0, "", "15", "true", 0)},
      {R"({"docno": "CS-1", "extra": 1, "submissiontype": 18})", fields(0, "", "", "", 18)},
      {R"([1, 2])", fields(0, "", "", "", 0)},
  };
  for (const Case& c : cases) {
    const Json got = einvoice_fields_from_json(parse(c.row));
    EXPECT_EQ(got, c.expected) << c.row;
    // The dump catches what value equality can miss: 0 and 0.0 are equal as JSON values but print
    // differently.
    EXPECT_EQ(got.dump(), c.expected.dump()) << "member order, " << c.row;
  }
}

// Here " 2" and 2.0 do count as a status, unlike in the record above, because presence is judged
// by the number reading. Identifiers made of blanks or a tab count as empty, and a submission type
// alone is no data.
TEST(EinvoiceFieldsPresent, StatusAboveZeroOrAnyIdentifier) {
  struct Case {
    const char* fields;
    bool present;
  } cases[] = {
      {R"({"irbm_status": " 2"})", true},
      {R"({"irbm_status": 2.0})", true},
      {R"({"irbm_status": 0, "irbm_internalid": "I-1"})", true},
      {R"({"irbm_status": 0, "irbm_longid": "L"})", true},
      {R"({"irbm_status": 0, "irbm_uuid": "   ", "irbm_longid": "\t", "irbm_internalid": " "})", false},
      {R"({"irbm_status": -1, "submissiontype": 17})", false},
      {R"({"irbm_status": "abc"})", false},
      {R"("not an object")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(einvoice_fields_present(parse(c.fields)), c.present) << c.fields;
}

// Numbers are cut to whole ones before comparing, so "1.9" equals 1 and "17.5" equals 17. Texts
// lose their outer blanks on reading but keep their case, so " abc" equals "abc" while "ABC" does
// not. A null operand reads as zeros and empty texts.
TEST(EinvoiceFieldsDiffer, WholeNumbersAndExactTexts) {
  struct Case {
    const char* a;
    const char* b;
    bool differ;
  } cases[] = {
      {R"({"irbm_status": "1.9"})", R"({"irbm_status": 1})", false},
      {R"({"irbm_status": 1})", R"({"irbm_status": 2})", true},
      {R"({"irbm_uuid": "abc"})", R"({"irbm_uuid": "ABC"})", true},
      {R"({"irbm_uuid": " abc"})", R"({"irbm_uuid": "abc"})", false},
      {R"({"irbm_longid": "L1"})", R"({"irbm_longid": "L2"})", true},
      {R"({"irbm_internalid": "I"})", R"({})", true},
      {R"({"submissiontype": 17})", R"({"submissiontype": "17.5"})", false},
      {R"({"submissiontype": 17})", R"({"submissiontype": 18})", true},
      {R"(null)", R"({"irbm_status": 0, "irbm_uuid": "", "submissiontype": 0})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(einvoice_fields_differ(parse(c.a), parse(c.b)), c.differ) << c.a << " / " << c.b;
    // The swapped call holds the comparison to be symmetric.
    EXPECT_EQ(einvoice_fields_differ(parse(c.b), parse(c.a)), c.differ) << c.b << " / " << c.a;
  }
}

TEST(EinvoiceTargetAhead, OptionsThenStatusThenIdentifiers) {
  // Three records with growing data: nothing, a uuid at status 1, and all identifiers at status 2.
  // Most cases below change one thing against these, so that a single rule decides the result.
  const Json none = fields(0, "", "", "", 0);
  const Json submitted = fields(1, "U1", "", "", 17);
  const Json valid = fields(2, "U1", "L1", "I1", 17);
  struct Case {
    const char* name;
    const char* options;
    Json target;
    Json incoming;
    // Example of the identifier rule: target status 1 with uuid U1 against incoming status 4
    // without a uuid is ahead, although its status is lower. The last case, 1.5 against 1, shows
    // that status is not cut to a whole number here, unlike in the difference test.
    bool ahead;
  } cases[] = {
      {"queryOnly on an empty target", R"({"queryOnly": true})", none, valid, true},
      {"queryOnly wins over forceUpdate", R"({"queryOnly": true, "forceUpdate": true})", none, valid, true},
      {"queryOnly as text does not count", R"({"queryOnly": "true"})", none, valid, false},
      {"queryOnly as 1 does not count", R"({"queryOnly": 1})", none, valid, false},
      {"forceUpdate skips the status test", R"({"forceUpdate": true})", valid, submitted, false},
      {"forceUpdate as text does not count", R"({"forceUpdate": "true"})", valid, submitted, true},
      {"target without data", R"({})", none, submitted, false},
      {"higher target status", R"({})", valid, fields(1, "U1", "L1", "I1", 17), true},
      {"cancelled over submitted", R"({})", submitted, fields(4, "U1", "", "", 17), false},
      {"incoming leaves the uuid empty", R"({})", submitted, fields(4, "", "", "", 17), true},
      {"incoming leaves the long id empty", R"({})", valid, fields(2, "U1", "", "I1", 17), true},
      {"incoming leaves the internal id empty", R"({})", valid, fields(3, "U1", "L1", "", 17), true},
      {"other identifiers, not ahead", R"({})", valid, fields(2, "U9", "L9", "I9", 18), false},
      {"status compared unrounded", R"({})", Json{{"irbm_status", "1.5"}}, Json{{"irbm_status", 1}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(einvoice_target_ahead(parse(c.options), c.target, c.incoming), c.ahead) << c.name;
  }
}

}  // namespace
}  // namespace vontrel::einvoice
