// The one posting batch slot and the command that opens and closes it, and
// the identity of a cloud list row.
#include "accounting/bill_posting/posting_batch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/bill_posting_commands.hpp"
#include "accounting/bill_posting/cloud_row_identity.hpp"
#include "commands/test_support.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using commands::testing::ok;
using commands::testing::rejected;

TEST(PostingBatchRegistry, LooksUpOnlyTheRegisteredIdentifier) {
  PostingBatchRegistry registry;
  EXPECT_FALSE(registry.find("B1"));
  EXPECT_FALSE(registry.find(""));

  EXPECT_FALSE(registry.open("B1"));
  auto b1 = registry.find("B1");
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1->identifier, "B1");
  for (const char* other : {"b1", "B1 ", ""}) EXPECT_FALSE(registry.find(other)) << other;

  // A fresh batch replaces it; the handle taken before stays usable.
  b1->connection.reset();
  auto replaced = registry.open("B2");
  EXPECT_EQ(replaced, b1);
  EXPECT_FALSE(registry.find("B1"));
  EXPECT_TRUE(registry.find("B2"));
  EXPECT_EQ(b1->identifier, "B1");

  EXPECT_FALSE(registry.close("B1"));
  EXPECT_TRUE(registry.find("B2"));
  auto reopened = registry.open("B2");
  ASSERT_TRUE(reopened);
  auto fresh = registry.find("B2");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, reopened);
  EXPECT_FALSE(fresh->connection);
  EXPECT_EQ(registry.close("B2"), fresh);
  EXPECT_FALSE(registry.find("B2"));
}

class SetBillPostingBatch : public ::testing::Test {
 protected:
  SetBillPostingBatch() { state.add(registry); }

  commands::InvokeReply call(Json payload) {
    commands::testing::Probe probe("set_bill_posting_batch", std::move(payload));
    EXPECT_TRUE(dispatcher.dispatch(probe.request));
    return probe.answer();
  }

  shared::BlockingPool pool{2};
  commands::PoolRuntime runtime{pool, pool};
  commands::testing::RecordingApp app;
  PostingBatchRegistry registry;
  StateRegistry state;
  commands::CommandDispatcher dispatcher{commands::CommandServices{&runtime, &app, &state},
                                         commands::testing::composed({command_bindings()})};
};

TEST_F(SetBillPostingBatch, OpensAndClosesTheOneBatch) {
  EXPECT_EQ(call({{"batchId", "A"}, {"active", true}}), ok("null"));
  auto a = registry.find("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(call({{"batchId", ""}, {"active", true}}), rejected("Posting batch ID is required"));
  EXPECT_EQ(registry.find("A"), a);
  EXPECT_EQ(call({{"batchId", "B"}, {"active", true}}), ok("null"));
  EXPECT_FALSE(registry.find("A"));
  EXPECT_EQ(call({{"batchId", "A"}, {"active", false}}), ok("null"));
  EXPECT_TRUE(registry.find("B"));
  EXPECT_EQ(call({{"batchId", " "}, {"active", true}}), ok("null"));
  EXPECT_TRUE(registry.find(" "));
  EXPECT_EQ(call({{"batchId", " "}, {"active", false}}), ok("null"));
  EXPECT_FALSE(registry.find(" "));
  // The batch the slot let go lives on with the posting that holds it.
  EXPECT_EQ(a->identifier, "A");
}

TEST_F(SetBillPostingBatch, ArgumentsAreRequiredAndTyped) {
  const auto reply = call({{"batchId", "A"}, {"active", "yes"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("invalid args `active` for command `set_bill_posting_batch`"), std::string::npos)
      << reply.text;
  const auto missing = call({{"active", true}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("`batchId`"), std::string::npos) << missing.text;
  EXPECT_FALSE(registry.find("A"));
}

TEST(CloudRowIdentity, FirstPresentKeyElseTheRowText) {
  struct Case {
    const char* name;
    Json row;
    std::string identity;
  };
  const Case cases[] = {
      {"dockey first", {{"docno", "D1"}, {"code", "C1"}, {"dockey", 15}}, "15"},
      {"code before docno", {{"docno", "D1"}, {"code", " C1 "}}, "C1"},
      {"letter case of the key", {{"ItemCode", "A100"}}, "A100"},
      {"an empty dockey decides", {{"dockey", ""}, {"code", "C1"}}, R"({"dockey":"","code":"C1"})"},
      {"none of the keys", {{"name", "x"}}, R"({"name":"x"})"},
      {"not an object", Json::array({1, 2}), "[1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_row_identity(c.row), c.identity) << c.name;

  const std::string long_text(200, 'a');
  const std::string identity = cloud_row_identity(Json{{"name", long_text}});
  EXPECT_EQ(identity.size(), 120u);
  EXPECT_EQ(identity, (R"({"name":")" + long_text).substr(0, 120));
  // Characters, not bytes: a two-byte letter counts once.
  // {"n":" is 6 characters, then 113 letters: the 120th character is the
  // first two-byte letter, kept whole.
  const std::string wide = cloud_row_identity(Json{{"n", std::string(113, 'a') + "\xC3\xA9\xC3\xA9"}});
  EXPECT_EQ(wide.size(), 121u);
  EXPECT_TRUE(wide.ends_with("a\xC3\xA9"));
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
