// Values the SQL text cannot carry, sent to the stock document routes over
// the loopback API: a NUL inside a text (the statement would end there) and
// a finite number too large for a literal. Each is refused by the route
// frame in the route's own failure form, naming the field, before anything
// reaches the database.
#include "accounting/document_posting/test_support.hpp"

namespace vontrel::accounting::document_posting::test {
namespace {

Json count_body() {
  return Json{{"product", "k500"}, {"location", "----"},   {"docNo", "aj-t9"}, {"postDate", "2024-06-03T10:00:00"},
              {"physicalQty", 25}, {"remark", "Kira stok"}};
}

Json count_body_with(const char* key, Json value) {
  Json body = count_body();
  body[key] = std::move(value);
  return body;
}

using RequestLiterals = DocumentApi;

TEST_F(RequestLiterals, ANulOrAHugeNumberIsRefusedNamingTheField) {
  const struct {
    const char* path;
    Json body;
    const char* answer;
  } cases[] = {
      {"/fast_qoh_adjustment", count_body_with("physicalQty", 1e300),
       R"({"status":"error","error_message":"Field physicalQty holds a number out of range: 1e+300"})"},
      {"/fast_qoh_adjustment", count_body_with("physicalQty", "1e300"),
       R"({"status":"error","error_message":"Field physicalQty holds a number out of range: 1e300"})"},
      {"/fast_qoh_adjustment", count_body_with("cost", "-1e19"),
       R"({"status":"error","error_message":"Field cost holds a number out of range: -1e19"})"},
      {"/fast_qoh_adjustment", count_body_with("physicalQty", -1e19),
       R"({"status":"error","error_message":"Field physicalQty holds a number out of range: -1e+19"})"},
      {"/fast_qoh_adjustment", count_body_with("physicalQty", 18446744073709551615u),
       R"({"status":"error","error_message":"Field physicalQty holds a number out of range: 18446744073709551615"})"},
      {"/fast_qoh_adjustment", count_body_with("remark", std::string("Kira\0'); --", 11)),
       R"({"status":"error","error_message":"Field remark holds a NUL character"})"},
      {"/fast_qoh_adjustment", count_body_with("cost", Json::array({1, 1e300})),
       R"({"status":"error","error_message":"Field cost[1] holds a number out of range: 1e+300"})"},
      {"/post_pq",
       Json{{"sl_pq", {{"docno", "PQ-9"}}}, {"sl_pqdtl", Json::array({{{"itemcode", "K500"}, {"qty", 1e300}}})}},
       R"({"status":"error","error_message":"Field sl_pqdtl[0].qty holds a number out of range: 1e+300"})"},
      {"/post_qt", Json{{"sl_qt", {{"docno", std::string("QT\0", 3)}}}},
       R"({"status":"error","error_message":"Field sl_qt.docno holds a NUL character"})"},
  };
  const Json counts_before = one("SELECT COUNT(*) AS N FROM ST_AJ");
  for (const auto& c : cases) {
    auto reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, 400) << c.path << " " << c.body.dump();
    EXPECT_EQ(reply.text, c.answer) << c.path << " " << c.body.dump();
  }
  EXPECT_EQ(one("SELECT COUNT(*) AS N FROM ST_AJ"), counts_before);

  // Large values a literal still carries pass the frame.
  Json counted = count_body();
  counted["remark"] = "Kira stok 123456789012.5";
  counted["physicalQty"] = 25.0;
  counted["batchRef"] = 9.2e18;
  auto reply = post("/fast_qoh_adjustment", counted);
  EXPECT_EQ(reply.status, 200) << reply.text;
}

}  // namespace
}  // namespace vontrel::accounting::document_posting::test
