// The company profile over the loopback API against the real Firebird
// server: the profile columns of current and older layouts, the tax
// number, the database version and the readiness report, on fixtures with
// and without the posting generators.
#include "accounting/master_data/company_profile.hpp"

#include "accounting/master_data/test_support.hpp"

namespace vontrel::accounting::master_data {
namespace {

using test::MasterDataApi;

// The nineteen generators in the order the readiness report lists them. The tests compare whole
// arrays, so the order matters.
const std::vector<std::string> all_generators = {
    "AR_PM",      "SL_CS",          "SL_CN",       "ST_AJ",           "ST_TR",        "AR_IV",       "AR_CN",
    "AR_CF",      "GL_CB",          "AR_KNOCKOFF", "AP_KNOCKOFF",     "GL_TRANS",     "GL_TRANS_ID", "ST_TR_SN",
    "ST_TR_CALC", "ST_ITEM_TPLDTL", "ST_ITEM",     "ST_ITEM_BARCODE", "ST_ITEM_PRICE"};

// The profile texts of an answer, without the readiness report.
std::string profile_texts(const Json& answer) {
  // Works on a copy, so the caller can still inspect the maintenance part.
  Json texts = answer;
  texts.erase("maintenance");
  return texts.dump();
}

// Adds the generators to the base schema, so the readiness step has none to create. The fixtures
// derived from this one load a further script on top.
class CompanyProfile : public MasterDataApi {
 protected:
  std::vector<std::string> fixtures() const override { return {"schema.sql", "generators.sql"}; }
};

TEST_F(CompanyProfile, TheCurrentLayoutAnswersItsColumnsAndAReadyDatabase) {
  // The blanks around the account are dropped before it is checked, as the 300-100 in the report
  // shows.
  auto reply = post("/get_sy_profile", Json{{"arControlAccount", " 300-100 "}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json answer = reply_json(reply);
  EXPECT_EQ(profile_texts(answer),
            R"({"status":"OK","companyname":"Kedai Runcit Maju Sdn Bhd","remark":"","address1":"No. 12, Jalan Bunga",)"
            R"("address2":"","address3":"","address4":"","address5":"","postcode":"50450","city":"Kuala Lumpur",)"
            R"("state":"W.P. Kuala Lumpur","country":"MY","idno":"201901012345","sstno":"W10-1808-32000001",)"
            R"("dbversion":"236"})");
  const Json& report = answer["maintenance"];
  EXPECT_EQ(report["dbversionNumber"], 236);
  // All names under existing and none under created mean that this load added no generator.
  EXPECT_EQ(report["docKeys"]["existing"], Json(all_generators));
  EXPECT_EQ(report["docKeys"]["created"], Json::array());
  EXPECT_EQ(report["warnings"], Json::array());
  // 300-100 is valid although it is not the default, which the report names beside it.
  EXPECT_EQ(report["controlAccount"].dump(),
            R"({"configured":"300-100","exists":true,"specialAccountType":"DC","valid":true,)"
            R"("defaultCustomerControlAccount":"300-000"})");
}

// An empty object, a blank text, null and an array body all lead to the same blank account, for
// which the readiness step takes 300-000.
TEST_F(CompanyProfile, ABlankControlAccountChecksTheDefaultAccount) {
  for (const std::string body : {R"({})", R"({"arControlAccount":"   "})", R"({"arControlAccount":null})", "[]"}) {
    auto reply = post("/get_sy_profile", body);
    ASSERT_EQ(reply.status, 200) << body << ": " << reply.text;
    EXPECT_EQ(reply_json(reply)["maintenance"]["controlAccount"]["configured"], "300-000") << body;
  }
}

TEST_F(CompanyProfile, AnEmptyProfileAndNoVersionRowStillAnswer) {
  // Only rows go away. The columns of SY_PROFILE remain, so the select still names real columns
  // and simply finds nothing.
  isql("DELETE FROM SY_PROFILE; DELETE FROM SY_REGISTRY WHERE RNAME = 'db.version'; COMMIT;");
  auto reply = post("/get_sy_profile");
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json answer = reply_json(reply);
  EXPECT_EQ(profile_texts(answer),
            R"({"status":"OK","companyname":"","remark":"","address1":"","address2":"","address3":"","address4":"",)"
            R"("address5":"","postcode":"","city":"","state":"","country":"","idno":"","sstno":"","dbversion":""})");
  // The missing version counts as 0 in the report, while dbversion stays an empty text.
  EXPECT_EQ(answer["maintenance"]["dbversionNumber"], 0);
  // Version 0 skips the STATUS clean-up; the IDTYPE clean-up always runs.
  EXPECT_EQ(answer["maintenance"]["statusUpdates"].dump(),
            R"([{"table":"AR_CUSTOMER","column":"IDTYPE","updated":0}])");
}

TEST_F(CompanyProfile, HeadersAndConnectionFailuresAnswerTheirErrorObjects) {
  auto reply = server->call("POST", "/get_sy_profile", accounting_headers("4"), "{}");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.text,
            R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})");

  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  reply = server->call("POST", "/get_sy_profile", accounting_headers("2", server_ip), "{}");
  ASSERT_EQ(reply.status, 500) << reply.text;
  const std::string message = reply_json(reply)["error_message"].get<std::string>();
  // The connection's own text ends with its database; the route adds it again.
  const std::string database = fmt::format("[{}:{}]", server_ip, db->path());
  EXPECT_TRUE(message.ends_with(fmt::format("{} {}", database, database))) << message;

  // The alternate must deliver the profile after the primary fails. The blank control account is
  // what the route would pass for a body without one.
  auto profile = sy_profile_get_with_fallback(closed_primary_with_working_alternate(), "");
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ((*profile)["companyname"], "Kedai Runcit Maju Sdn Bhd");
}

class LegacyCompanyProfile : public CompanyProfile {
 protected:
  std::vector<std::string> fixtures() const override {
    return {"schema.sql", "generators.sql", "variant_profile_legacy.sql"};
  }
};

// The answer keeps its keys though the stored columns are named differently. The country comes
// back empty, and sstno has no semicolon because it comes from a single number.
TEST_F(LegacyCompanyProfile, OlderColumnNamesAnswerThroughTheSameFields) {
  auto reply = post("/get_sy_profile");
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(profile_texts(reply_json(reply)),
            R"({"status":"OK","companyname":"Kedai Lama Enterprise","remark":"","address1":"Lot 5",)"
            R"("address2":"Jalan Pasar","address3":"Taman Sentosa","address4":"Batu 3","address5":"Kampung Baru",)"
            R"("postcode":"41000","city":"Klang","state":"Selangor","country":"","idno":"123456-A",)"
            R"("sstno":"000123456789","dbversion":"236"})");
}

TEST(CompanyProfileSelect, EachFieldTakesItsFirstPresentCandidate) {
  // Needs no database, as the set plays the part of the columns found. IDNO and BRN are both
  // present, and IDNO is taken because it stands earlier among the candidates. ZIP is the third
  // choice for POSTCODE and is used because the first two are absent.
  const std::string select = company_profile_select({"ADDR1", "ZIP", "BRN", "IDNO", "COMPANYNAME"});
  // The whole statement is compared, so a change to the field order, a width or an alias shows up
  // here.
  EXPECT_EQ(select,
            "SELECT CAST(COMPANYNAME AS VARCHAR(400)) AS COMPANYNAME, CAST('' AS VARCHAR(1)) AS REMARK, "
            "CAST(ADDR1 AS VARCHAR(400)) AS ADDRESS1, CAST('' AS VARCHAR(1)) AS ADDRESS2, "
            "CAST('' AS VARCHAR(1)) AS ADDRESS3, CAST('' AS VARCHAR(1)) AS ADDRESS4, "
            "CAST('' AS VARCHAR(1)) AS ADDRESS5, CAST(ZIP AS VARCHAR(80)) AS POSTCODE, "
            "CAST('' AS VARCHAR(1)) AS CITY, CAST('' AS VARCHAR(1)) AS STATE, CAST('' AS VARCHAR(1)) AS COUNTRY, "
            "CAST(IDNO AS VARCHAR(200)) AS IDNO, CAST('' AS VARCHAR(1)) AS SSTNO, "
            "CAST('' AS VARCHAR(1)) AS SALESTAXNO, CAST('' AS VARCHAR(1)) AS SERVICETAXNO FROM SY_PROFILE");
}

class TaxNumberProfile : public CompanyProfile {
 protected:
  std::vector<std::string> fixtures() const override {
    return {"schema.sql", "generators.sql", "variant_profile_tax_numbers.sql"};
  }
};

TEST_F(TaxNumberProfile, TheSalesAndServiceTaxNumbersMakeTheTaxNumber) {
  struct Case {
    const char* update;
    const char* idno;
    const char* sstno;
  };
  // The updates build on each other in one database. The second case blanks the sales number,
  // leaving B2. The third restores A1 and nulls the service number. The fourth nulls the sales
  // number too, so both are gone and the older SST number is used.
  const std::vector<Case> cases = {
      {"", "202001000123", "A1;B2"},
      {"UPDATE SY_PROFILE SET SALESTAXNO = ''; COMMIT;", "202001000123", "B2"},
      {"UPDATE SY_PROFILE SET SALESTAXNO = 'A1', SERVICETAXNO = NULL; COMMIT;", "202001000123", "A1"},
      // The column decides, not its value: an empty BRN2 still wins over IDNO.
      {"UPDATE SY_PROFILE SET SALESTAXNO = NULL, BRN2 = NULL; COMMIT;", "", "W10-1808-32000001"},
  };
  for (const Case& c : cases) {
    // The first case has no update and reads the fixture as loaded.
    if (*c.update != '\0') isql(c.update);
    const Json answer = reply_json(post("/get_sy_profile"));
    EXPECT_EQ(answer["idno"], c.idno) << c.update;
    EXPECT_EQ(answer["sstno"], c.sstno) << c.update;
  }
}

// Starts with five generators absent and with SL_CS rows whose status needs cleaning, so the
// readiness step has work to do.
class UnreadyCompanyProfile : public CompanyProfile {
 protected:
  std::vector<std::string> fixtures() const override { return {"schema.sql", "generators.sql", "readiness_gaps.sql"}; }
};

TEST_F(UnreadyCompanyProfile, MissingGeneratorsAreCreatedOnceAndReported) {
  auto reply = post("/get_sy_profile");
  ASSERT_EQ(reply.status, 200) << reply.text;
  Json report = reply_json(reply)["maintenance"];
  // The created names follow the order of all_generators, and with the fourteen counted below they
  // make up its nineteen.
  EXPECT_EQ(report["docKeys"]["created"].dump(), R"(["AR_PM","SL_CS","GL_TRANS","GL_TRANS_ID","ST_ITEM_PRICE"])");
  EXPECT_EQ(report["docKeys"]["existing"].size(), 14u);
  EXPECT_EQ(report["warnings"], Json::array());
  // The item price generator stands at the highest DTLKEY, not at 1.
  auto connection = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connection) << connection.error().message;
  // A step of 0 reads a generator without advancing it, so the check does not disturb the value it
  // looks at.
  auto value = ardenoacc_query_rows(*connection, "SELECT GEN_ID(ST_ITEM_PRICE, 0) AS V FROM RDB$DATABASE");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->front()["V"], 57);
  // Starts false so that a report with no SL_CS entry fails too. The entry must show two updated
  // rows.
  bool sl_cs_cleaned = false;
  for (const Json& entry : report["statusUpdates"]) {
    if (entry["table"] == "SL_CS") sl_cs_cleaned = entry["updated"] == 2;
  }
  EXPECT_TRUE(sl_cs_cleaned) << report["statusUpdates"].dump();

  // A second load finds everything in place and changes nothing.
  reply = post("/get_sy_profile");
  report = reply_json(reply)["maintenance"];
  // The five generators created by the first load now count as existing and take their usual
  // places in the list.
  EXPECT_EQ(report["docKeys"]["existing"], Json(all_generators));
  EXPECT_EQ(report["docKeys"]["created"], Json::array());
  // Zero in each entry shows that the first load's clean-up was committed, as the second request
  // would otherwise find the same rows to update again.
  for (const Json& entry : report["statusUpdates"]) EXPECT_EQ(entry["updated"], 0) << entry.dump();
}

}  // namespace
}  // namespace vontrel::accounting::master_data
