/*
 * Checks the status row built for each route against a full expected row, or against none. The
 * cases give a request and a reply as JSON values, and one loop compares the result as dumped
 * text, so member order is part of what is tested. It also confirms that the request comes out
 * unchanged.
 */
#include "einvoice/status_rows.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vontrel::einvoice {
namespace {

// The submission cases show the route ruling over the request: type 18 is sent to
// /submit_einvoice, yet the row holds 17. They also show what is trimmed: " CS1 " and " U1 " lose
// their blanks, while the internal id " CONSO-1 " keeps them. Validation keeps the blanks of the
// uuid " RU ".
TEST(EinvoiceStatusRows, RowsByRouteAndMembers) {
  const Json cloud = {{"enabled", true}};
  struct Case {
    const char* name;
    const char* route;
    // In the validation cases a reply status of "3" gives 1 and a request type of 18.0 gives 17,
    // because neither is a JSON integer. An empty internal id in the reply yields to the request's
    // "RI".
    Json request;
    Json reply;
    // An expected ardenoapi of null differs from a missing one: the row must carry the member
    // whenever the request has it.
    std::optional<Json> row;  // none: no row
  } cases[] = {
      {"single submission",
       "/submit_einvoice",
       {{"docno", " CS1 "}, {"submissiontype", 18}},
       {{"ok", true}, {"uuid", " U1 "}},
       Json{{"docno", "CS1"},
            {"irbm_status", 1},
            {"irbm_uuid", "U1"},
            {"irbm_longid", ""},
            {"irbm_internalid", ""},
            {"submissiontype", 17},
            {"forceUpdate", true}}},
      {"consolidated submission",
       "/submit_conso_einvoice",
       {{"docno", "CS1"}, {"ardenoapi", nullptr}},
       {{"uuid", "U1"}, {"irbm_internalid", " CONSO-1 "}},
       Json{{"docno", "CS1"},
            {"irbm_status", 1},
            {"irbm_uuid", "U1"},
            {"irbm_longid", ""},
            {"irbm_internalid", " CONSO-1 "},
            {"submissiontype", 18},
            {"forceUpdate", true},
            {"ardenoapi", nullptr}}},
      {"number only under DOCNO", "/submit_einvoice", {{"DOCNO", "CS1"}}, {{"uuid", "U1"}}, std::nullopt},
      {"number as a number", "/submit_einvoice", {{"docno", 12}}, {{"uuid", "U1"}}, std::nullopt},
      {"uuid of spaces", "/submit_einvoice", {{"docno", "CS1"}}, {{"uuid", "  "}}, std::nullopt},
      {"other route", "/cancel_einvoice", {{"docno", "CS1"}}, {{"uuid", "U1"}}, std::nullopt},
      {"validation: status 3, request uuid, request internal id",
       "/validate_einvoice",
       {{"docno", "CS1"}, {"uuid", " RU "}, {"irbm_internalid", "RI"}, {"submissiontype", 18}, {"ardenoapi", cloud}},
       {{"irbm_status", 3}, {"irbm_longid", "L"}, {"irbm_internalid", ""}},
       Json{{"docno", "CS1"},
            {"irbm_status", 3},
            {"irbm_uuid", " RU "},
            {"irbm_longid", "L"},
            {"irbm_internalid", "RI"},
            {"submissiontype", 18},
            {"forceUpdate", true},
            {"ardenoapi", cloud}}},
      {"validation: status as text, type with a decimal point",
       "/validate_einvoice",
       {{"docno", "CS1"}, {"submissiontype", 18.0}},
       {{"irbm_status", "3"}, {"irbm_uuid", "U"}, {"irbm_internalid", "I"}},
       Json{{"docno", "CS1"},
            {"irbm_status", 1},
            {"irbm_uuid", "U"},
            {"irbm_longid", ""},
            {"irbm_internalid", "I"},
            {"submissiontype", 17},
            {"forceUpdate", true}}},
      {"validation: nothing to take",
       "/validate_einvoice",
       {{"docno", "CS1"}},
       Json::object(),
       Json{{"docno", "CS1"},
            {"irbm_status", 1},
            {"irbm_uuid", ""},
            {"irbm_longid", ""},
            {"irbm_internalid", ""},
            {"submissiontype", 17},
            {"forceUpdate", true}}},
  };
  for (const Case& c : cases) {
    const Json request_before = c.request;
    const auto row = einvoice_status_rows_from_response(c.route, c.request, c.reply);
    // This has to be an ASSERT: it ends the test when one side has a row and the other does not,
    // so the dereferences below are reached with both present.
    ASSERT_EQ(row.has_value(), c.row.has_value()) << c.name;
    if (row) {
      // Comparing dumps rather than values makes a changed member order fail too.
      EXPECT_EQ(row->dump(), c.row->dump()) << c.name;
    }
    EXPECT_EQ(c.request, request_before) << c.name;
  }
}

}  // namespace
}  // namespace vontrel::einvoice
