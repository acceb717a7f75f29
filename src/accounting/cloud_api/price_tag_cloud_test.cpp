// Price tag requests and their writes through the fake cloud API.
#include "accounting/cloud_api/price_tag_cloud.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/test_support.hpp"
#include "fake_master_records.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using vontrel::testing::FakeMasterRecords;

// Written out in full rather than taken from the code under test, so a change of wording there
// fails these tests.
const std::string code_message = "Price Tag Code must be 1 to 10 characters and cannot be ----";
const std::string name_message = "Price Tag Name must be 1 to 80 characters";

// Runs each request through both entrances: price_tag_request_validate, as a save uses it, and
// price_tag_from_json, as a create does. One expected text serves for either outcome, being the
// accepted code on success and the message on failure.
TEST(PriceTagRequests, EveryRuleOfTheCheck) {
  // Ten times U+00DF, two bytes each in UTF-8. It is exactly at the limit for a save and doubles
  // to twenty letters when a create upper-cases it, so the two columns differ for this case.
  const std::string ten_sharp_s = [] {
    std::string text;
    for (int n = 0; n < 10; ++n) text += "\xC3\x9F";
    return text;
  }();
  // Neighbouring cases mark the edges of a rule. Only four dashes are refused, not three or five;
  // ten letters pass and eleven fail. U+0085 at the end is trimmed as white space, while U+0090 in
  // the middle stays and is refused as a control character. A number as code counts as empty text.
  struct Case {
    Json request;
    std::string save;    // the accepted code, or the failure
    std::string create;  // likewise for a create
  } cases[] = {
      {Json::array(), "Invalid Price Tag save request", "Invalid Price Tag save request"},
      {{{"Code", "A1"}, {"description", "x"}},
       "Price Tag field Code cannot be edited",
       "Price Tag field Code cannot be edited"},
      {{{"code", " a1 "}, {"description", " Ahli "}}, "a1", "A1"},
      {{{"code", "----"}, {"description", "x"}}, code_message, code_message},
      {{{"code", "---"}, {"description", "x"}}, "---", "---"},
      {{{"code", "-----"}, {"description", "x"}}, "-----", "-----"},
      {{{"code", "ABCDEFGHIJ"}, {"description", "x"}}, "ABCDEFGHIJ", "ABCDEFGHIJ"},
      {{{"code", "ABCDEFGHIJK"}, {"description", "x"}}, code_message, code_message},
      {{{"code", ten_sharp_s}, {"description", "x"}}, ten_sharp_s, code_message},
      {{{"code", "A\t1"}, {"description", "x"}}, code_message, code_message},
      {{{"code", "A\xC2\x85"}, {"description", "x"}}, "A", "A"},
      {{{"code", "A\xC2\x90"
                 "1"},
        {"description", "x"}},
       code_message,
       code_message},
      {{{"code", 12}, {"description", "x"}}, code_message, code_message},
      {{{"code", "A1"}, {"description", "Tab\there"}}, "A1", "A1"},
      {{{"code", "A1"}, {"description", std::string("nul\0here", 8)}}, name_message, name_message},
      {{{"code", "A1"}, {"description", std::string(81, 'd')}}, name_message, name_message},
      {{{"code", "A1"}}, name_message, name_message},
  };
  for (const Case& c : cases) {
    auto saved = price_tag_request_validate(c.request);
    // The dumped request is printed on a mismatch, because the loop would otherwise not show which
    // case failed.
    EXPECT_EQ(saved ? saved->code : saved.error().message, c.save) << c.request.dump();
    auto created = price_tag_from_json(c.request);
    EXPECT_EQ(created ? (*created)["code"].get<std::string>() : created.error().message, c.create) << c.request.dump();
  }
  // The description stands before the code here on purpose: normalising replaces values in place,
  // so the order of the members and the untouched "ardenoapi" object must survive.
  auto normalised = price_tag_from_json({{"description", " Ahli "}, {"code", "vip"}, {"ardenoapi", {{"enabled", 1}}}});
  ASSERT_TRUE(normalised);
  EXPECT_EQ(normalised->dump(), R"({"description":"Ahli","code":"VIP","ardenoapi":{"enabled":1}})");
}

TEST(PriceTagRequests, TheReadBackMustHoldThePair) {
  // The parsed answer is a temporary that lives until the return expression ends. That is long
  // enough, since only the outcome of the check leaves the lambda.
  const auto verify = [](const char* answer) {
    return price_tag_result_verify(records::JsonAnswer::read(answer).value().root(), "A1", "Ahli");
  };
  // The match is the second row of a list, with other letter case in its member names and spaces
  // around its code.
  EXPECT_TRUE(verify(R"({"data":[{"code":"B"},{"Code":" A1 ","DESCRIPTION":"Ahli"}]})"));
  // An answer that is the record itself, without a list around it, counts as one row.
  EXPECT_TRUE(verify(R"({"code":"A1","description":"Ahli"})"));
  // Values, unlike member names, must agree in letter case.
  auto differs = verify(R"({"code":"A1","description":"AHLI"})");
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().message, "The returned Price Tag does not match the accepted Code and Name");
  // The failure text holds a password to show that it is masked before it reaches the warning.
  EXPECT_EQ(price_tag_verify_warning({"A1", "Ahli"}, fail("x;pwd=secret")).dump(),
            R"({"status":"OK","code":"A1","description":"Ahli","verified":false,"warning":"Ardeno Account accepted )"
            R"(the Price Tag change, but verification failed: x;PWD=***. Check Ardeno Account before retrying."})");
}

// The fixture's base supplies the fake service and the api that talks to it. Bases are built
// before members, so the fake is ready when the tag records attach themselves to it.
class PriceTagsThroughTheCloud : public ::testing::Test, protected testing::CloudFixture {
 protected:
  // The request as the front end sends it, not yet normalised; the create tests pass it through
  // price_tag_from_json first.
  Json request(std::string code, std::string description) const {
    return {{"code", std::move(code)},
            {"description", std::move(description)},
            {"ardenoapi",
             {{"enabled", true}, {"accessKey", testing::test_access_key}, {"secretKey", testing::test_secret_key}}}};
  }
  FakeMasterRecords tags{fake, "pricetag"};
};

TEST_F(PriceTagsThroughTheCloud, ACreateIsPostedAndReadBack) {
  // Stored in lower case, so the duplicate is found only because the stored code is upper-cased
  // for the comparison.
  tags.add({{"code", "a1"}, {"description", "Lama"}});
  auto duplicate = price_tag_cloud_create(api, *price_tag_from_json(request("A1", "x")));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "Price Tag Code already exists");
  // The duplicate has to be noticed from the fetched list, before any write goes out.
  EXPECT_TRUE(fake.calls_of("POST", "/pricetag").empty());

  auto created = price_tag_cloud_create(api, *price_tag_from_json(request(" vip 2 ", " Ahli VIP ")));
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->dump(), R"({"status":"OK","code":"VIP 2","description":"Ahli VIP","verified":true})");
  const auto posted = fake.calls_of("POST", "/pricetag");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, R"({"code":"VIP 2","description":"Ahli VIP"})");
  // The single GET of the record's own path is the read-back; it also shows the space in the code
  // encoded as %20.
  EXPECT_EQ(fake.calls_of("GET", "/pricetag/VIP%202").size(), 1u);
}

TEST_F(PriceTagsThroughTheCloud, ASaveWritesBackTheCarriedMembersOnly) {
  // Member names are capitalised here, yet the PUT body below must carry them in lower case.
  // LastModified must be missing from it, and so must "attachments", which this record does not
  // have.
  tags.add({{"Code", "A1"}, {"Description", "Old"}, {"IsActive", true}, {"LastModified", 1700000000}});
  // Differs from the stored code only in letter case, which a save does not forgive.
  auto missing = price_tag_cloud_save(api, request("a1", "New"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Price Tag could not be found with this exact Code through Ardeno API");

  auto saved = price_tag_cloud_save(api, request(" A1 ", " New "));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->dump(), R"({"status":"OK","code":"A1","description":"New","verified":true})");
  const auto put = fake.calls_of("PUT", "/pricetag/A1");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].body, R"({"code":"A1","description":"New","isactive":true})");
}

TEST_F(PriceTagsThroughTheCloud, RefusalsAndFailedVerifications) {
  tags.add({{"code", "A1"}, {"description", "Old"}});
  // A refusal with its own message: that message is returned instead of the fallback text.
  tags.answer_writes(R"({"success":false,"message":"Duplicate"})");
  auto refused = price_tag_cloud_save(api, request("A1", "New"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Duplicate");
  // A refusal without a message, and with a capital letter in the member name, brings out the
  // fallback text.
  tags.answer_writes(R"({"Success":false})");
  auto bare = price_tag_cloud_create(api, *price_tag_from_json(request("B1", "x")));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "Ardeno API rejected the new Price Tag");

  // Accepted, but the service keeps the name in upper case.
  tags.answer_writes(R"({"success":"false"})");
  tags.alter_stored([](FakeMasterRecords::Record& record) { record["description"] = "NEW"; });
  // The text "false" is not the JSON value false and does not count as a refusal, so the save goes
  // on to the read-back. There "NEW" differs from "New", which gives a successful reply with a
  // warning.
  auto unverified = price_tag_cloud_save(api, request("A1", "New"));
  ASSERT_TRUE(unverified) << unverified.error().message;
  EXPECT_EQ((*unverified)["verified"], false);
  EXPECT_EQ((*unverified)["warning"],
            "Ardeno Account accepted the Price Tag change, but verification failed: The returned Price Tag does not "
            "match the accepted Code and Name. Check Ardeno Account before retrying.");

  // Blank keys are refused before any request.
  const std::size_t sent = fake.calls().size();
  Json blank = request("A1", "New");
  blank["ardenoapi"]["secretKey"] = "  ";
  auto no_keys = price_tag_cloud_save(api, blank);
  ASSERT_FALSE(no_keys);
  EXPECT_EQ(no_keys.error().message, "Ardeno API access key and secret key are required");
  // The number of calls is unchanged, so not even the GET that starts a save was sent.
  EXPECT_EQ(fake.calls().size(), sent);
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
