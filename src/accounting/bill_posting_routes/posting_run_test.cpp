// The posting run's connection candidates on the real server: an alternate
// used when the primary cannot connect, the candidates' errors masked and
// joined, and a commit that fails ending the run after a read-back instead
// of writing the bill through the next candidate.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::PostingDatabase;

class PostingRun : public PostingDatabase {
 protected:
  AccountingDbSettings unreachable(const std::string& tail) const {
    AccountingDbSettings settings = db->settings();
    settings.database = "127.0.0.1/3050:/nonexistent/vontrel-none.fdb;" + tail;
    return settings;
  }
  Result<Json> run(const AccountingDbSettings& settings, const Json& body) {
    std::optional<bill_posting::PostingConnection> slot;
    auto answer = bill_posting::bill_post_firebird(slot, settings, body, bill_posting_services());
    EXPECT_EQ(slot.has_value(), answer.has_value());
    return answer;
  }
  const Json body = bill_body("CS-7050", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
};

TEST_F(PostingRun, AlternateServesWhenThePrimaryCannotConnect) {
  AccountingDbSettings settings = unreachable(" PWD=hunter2");
  settings.alternates = {"PWD=hunter2;DRIVER={Firebird};database=" + db->settings().database};
  auto answer = run(settings, body);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["status"], "Posted");
  EXPECT_EQ((*answer)["database"], db->settings().database);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7050'"), "1\n");
}

TEST_F(PostingRun, EveryCandidateFailingAnswersTheMaskedErrorsJoined) {
  AccountingDbSettings settings = unreachable(" PWD=hunter2");
  settings.alternates = {"PWD=hunter2;database=127.0.0.1/3050:/nonexistent/vontrel-other.fdb"};
  auto answer = run(settings, body);
  ASSERT_FALSE(answer);
  const std::string& text = answer.error().message;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find(";PWD=***"), std::string::npos) << text;
  EXPECT_NE(text.find(" | "), std::string::npos) << text;
  EXPECT_NE(text.find("vontrel-other.fdb"), std::string::npos) << text;
}

TEST_F(PostingRun, FailedCommitIsReadBackAndNotPostedAgainElsewhere) {
  ASSERT_TRUE(db->run_isql("CREATE EXCEPTION POSTING_COMMIT_REFUSED 'commit refused by the database';\n"
                           "SET TERM ^;\nCREATE TRIGGER REFUSE_CS_7050 ON TRANSACTION COMMIT AS BEGIN IF (EXISTS("
                           "SELECT 1 FROM SL_CS WHERE DOCNO='CS-7050')) THEN EXCEPTION POSTING_COMMIT_REFUSED; END^\n"
                           "SET TERM ;^\nCOMMIT;"));
  // The alternate is the same database: a second write would land there.
  AccountingDbSettings settings = db->settings();
  settings.alternates = {"database=" + db->settings().database};
  auto answer = run(settings, body);
  ASSERT_FALSE(answer);
  const std::string& text = answer.error().message;
  EXPECT_NE(text.find("commit refused by the database"), std::string::npos) << text;
  EXPECT_NE(text.find("read back after the failed commit: Post verification failed: SL_CS cannot find DOCNO CS-7050"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(" | "), std::string::npos) << text;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7050'"), "0\n");
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
