// The voucher history over the loopback API against the real Firebird
// server: pages of 100 over 250 entries, the whole list, the filter and the
// contents of one batch or voucher.
#include <set>

#include "accounting/loyalty/test_support.hpp"
#include "accounting/loyalty/voucher_history.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using test::LoyaltyApi;

// The loyalty data holds 13 entries (the header batch HD-5 and 12 single
// vouchers); 200 more single vouchers, 37 plain batches of two and three
// free QR vouchers (never listed) make 250.
constexpr const char* history_rows = R"(
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < 200) DO BEGIN
    INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, REMARK1, REMARK2, FROMDOCTYPE, FROMDOCNO, VOUCHERVALUE,
                       VALUETYPE, CANCELLED)
      VALUES (1000 + :i, 'S-' || :i, CURRENT_DATE - MOD(:i, 40), CURRENT_DATE + 30, 'Single ' || :i, 'Hakim', 'CS',
              'CS-' || :i, 5, 1, FALSE);
    i = i + 1;
  END
  i = 0;
  WHILE (i < 74) DO BEGIN
    INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, REMARK1, REMARK2, FROMDOCTYPE, FROMDOCNO, VOUCHERVALUE,
                       VALUETYPE, CANCELLED)
      VALUES (2000 + :i, 'B-' || :i, CURRENT_DATE - MOD(:i, 7), CURRENT_DATE + 30, 'Plain', 'Mei Ling', 'VC',
              'PB-' || (:i / 2), 5, 1, FALSE);
    i = i + 1;
  END
  i = 0;
  WHILE (i < 3) DO BEGIN
    INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, DESCRIPTION, FROMDOCTYPE, FROMDOCNO, VOUCHERVALUE, VALUETYPE)
      VALUES (3000 + :i, 'FQR-' || :i, CURRENT_DATE, CURRENT_DATE + 7, 'Free QR Voucher', 'CS', 'CS-9' || :i, 5, 1);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
)";

class VoucherHistory : public LoyaltyApi {
 protected:
  void SetUp() override {
    LoyaltyApi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto added = db->run_isql(history_rows);
    ASSERT_TRUE(added) << added.error().message;
  }

  Json history(const Json& body) {
    auto reply = post("/voucher_history", body);
    EXPECT_EQ(reply.status, 200) << body.dump() << ": " << reply.text;
    return reply_json(reply);
  }

  static std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) out.push_back(row["BATCH_ID"].get<std::string>());
    return out;
  }
};

// Newest first, then the greater batch id first, both as texts.
bool page_ordered(const Json& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto before = std::make_pair(rows[i - 1]["CREATED_AT"].get<std::string>(),
                                       rows[i - 1]["BATCH_ID"].get<std::string>());
    const auto after = std::make_pair(rows[i]["CREATED_AT"].get<std::string>(), rows[i]["BATCH_ID"].get<std::string>());
    if (before < after) return false;
  }
  return true;
}

TEST_F(VoucherHistory, PagesOfAHundredCoverEveryEntryOnce) {
  const Json whole = history(Json::object());
  ASSERT_EQ(whole["rows"].size(), 250u);
  EXPECT_FALSE(whole.contains("hasMore"));

  struct Page {
    int offset;
    std::size_t size;
    bool more;
  };
  std::multiset<std::string> paged;
  for (const Page& page : {Page{0, 100, true}, Page{100, 100, true}, Page{200, 50, false}, Page{250, 0, false}}) {
    const Json reply = history({{"limit", 100}, {"offset", page.offset}});
    EXPECT_EQ(reply["rows"].size(), page.size) << page.offset;
    EXPECT_EQ(reply["hasMore"], page.more) << page.offset;
    EXPECT_TRUE(page_ordered(reply["rows"])) << page.offset;
    for (const std::string& id : ids(reply["rows"])) paged.insert(id);
  }
  const auto all = ids(whole["rows"]);
  EXPECT_EQ(paged, std::multiset<std::string>(all.begin(), all.end()));
  // Free QR vouchers and point rows are no entries.
  for (const std::string& id : all) {
    EXPECT_NE(id, "PT-3000");
    EXPECT_NE(id, "PT-30");
  }

  // A plain batch is one entry with its count; a header batch its quantity.
  for (const Json& row : whole["rows"]) {
    if (row["BATCH_ID"] == "PB-0") {
      EXPECT_EQ(row["QUANTITY"], 2);
    }
    if (row["BATCH_ID"] == "HD-5") {
      EXPECT_EQ(row["QUANTITY"], 1);
    }
  }

  // The whole list is newest first, entries of one day in appended order:
  // plain batches, then single vouchers, then header batches.
  for (std::size_t i = 1; i < whole["rows"].size(); ++i) {
    EXPECT_GE(whole["rows"][i - 1]["CREATED_AT"].get<std::string>(), whole["rows"][i]["CREATED_AT"].get<std::string>());
  }
}

TEST_F(VoucherHistory, TheFilterMatchesNameNumberCreatorAndDate) {
  struct Case {
    Json filter;
    std::size_t rows;
    bool more;
  };
  const std::vector<Case> cases = {
      {"raya", 1, false},       // the header batch's name, in another case
      {"RAYA24", 1, false},     // its first number
      {"mei ling", 37, false},  // the creator of every plain batch
      {"Hakim", 100, true},     // 200 single vouchers
      {"O'Brien", 0, false},    // a quote goes in as text
      {"   ", 100, true},       // blanks are no filter
  };
  for (const Case& c : cases) {
    const Json reply = history({{"limit", 100}, {"filter", c.filter}});
    EXPECT_EQ(reply["rows"].size(), c.rows) << c.filter;
    EXPECT_EQ(reply["hasMore"], c.more) << c.filter;
  }
  const std::string year = scalar("SELECT CAST(EXTRACT(YEAR FROM CURRENT_DATE) AS VARCHAR(4)) FROM RDB$DATABASE");
  EXPECT_FALSE(history({{"limit", 100}, {"filter", year}})["rows"].empty());
  EXPECT_EQ(history({{"limit", 100}, {"filter", std::string(200, 'x')}})["rows"].size(), 0u);
  EXPECT_EQ(body_failure(post("/voucher_history", Json{{"limit", 100}, {"filter", std::string(201, 'x')}}),
                         "voucher_history"),
            "Voucher history filter is too long");
  // Characters, not bytes, are counted.
  EXPECT_EQ(history({{"limit", 100},
                     {"filter",
                      [] {
                        std::string text;
                        for (int i = 0; i < 200; ++i) text += "\xc3\xa9";
                        return text;
                      }()}})["rows"]
                .size(),
            0u);
}

TEST_F(VoucherHistory, PageSizeAndOffsetMustBeWholeNumbers) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"limit", 50}}, "Invalid voucher history page size"},
      {{{"limit", 500}}, "Invalid voucher history page size"},
      {{{"limit", 100.0}}, "Invalid voucher history page size"},
      {{{"limit", "100"}}, "Invalid voucher history page size"},
      {{{"limit", nullptr}}, "Invalid voucher history page size"},
      {{{"limit", 100}, {"offset", -1}}, "Invalid voucher history offset"},
      {{{"limit", 100}, {"offset", 1.5}}, "Invalid voucher history offset"},
      {{{"limit", 100}, {"offset", "3"}}, "Invalid voucher history offset"},
      {{{"limit", 100}, {"offset", 2147483547}}, "Invalid voucher history offset"},
  };
  for (const auto& [body, failure] : cases) {
    EXPECT_EQ(body_failure(post("/voucher_history", body), "voucher_history"), failure) << body.dump();
  }
  EXPECT_EQ(history({{"limit", 100}, {"offset", 2147483546}})["rows"].size(), 0u);
}

TEST_F(VoucherHistory, OneBatchOrVoucherAnswersItsVouchers) {
  Json header = history({{"batchId", "HD-5"}});
  ASSERT_EQ(header["rows"].size(), 1u);
  EXPECT_EQ(header["rows"][0]["VOUCHER_NO"], "V-Open");
  EXPECT_EQ(header["rows"][0]["VOUCHER_ID"], 40);
  // CHAR columns come as stored, blank-padded.
  EXPECT_EQ(header["header"]["VOUCHER_NO"], "RAYA24              ");
  EXPECT_EQ(header["header"]["CREATED_BY"], "Aisyah    ");

  const Json plain = history({{"batchId", " PB-3 "}});
  EXPECT_EQ(plain["rows"].size(), 2u);
  EXPECT_FALSE(plain.contains("header"));
  EXPECT_EQ(history({{"batchId", "PT-41"}})["rows"][0]["VOUCHER_NO"], "V-CANCEL");
  // A point row without expiry date is no voucher; an unknown batch is empty.
  EXPECT_EQ(history({{"batchId", "PT-30"}}).dump(), R"({"status":0,"rows":[]})");
  EXPECT_EQ(history({{"batchId", "NO-SUCH"}}).dump(), R"({"status":0,"rows":[]})");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"PT-", "Invalid voucher ID"},
      {"PT-4a", "Invalid voucher ID"},
      {"HD-", "Invalid voucher batch ID"},
      {"HD-5x", "Invalid voucher batch ID"},
      {std::string(21, 'P'), "Invalid voucher batch ID"},
      {"HD-999", "Voucher batch no longer exists in Ardeno Account"},
  };
  for (const auto& [batch_id, failure] : refused) {
    EXPECT_EQ(body_failure(post("/voucher_history", Json{{"batchId", batch_id}}), "voucher_history"), failure)
        << batch_id;
  }
}

TEST_F(VoucherHistory, EveryFailureInsideAnAttemptMovesOnToTheNextAttempt) {
  // Two alternates that reach the same database: a refused request is
  // refused by every attempt, its text once per attempt.
  AccountingDbSettings same = db->settings();
  const std::string alternate = "database=" + testing::firebird_test_database_string(db->path());
  same.alternates = {alternate, alternate};
  const std::pair<const char*, std::string> refused[] = {
      {"PT-4a", "Invalid voucher ID"},
      {"HD-999", "Voucher batch no longer exists in Ardeno Account"},
  };
  for (const auto& [batch_id, failure] : refused) {
    auto listed = voucher_history_list(same, batch_id, Json::object());
    ASSERT_FALSE(listed) << batch_id;
    EXPECT_EQ(listed.error().message, failure + " | " + failure + " | " + failure);
  }
  auto page = voucher_history_list(same, "", Json{{"limit", 50}});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, "Invalid voucher history page size | Invalid voucher history page size | "
                                  "Invalid voucher history page size");

  // A primary that connects and then fails (its SL_PT is a view, which the
  // voucher table set-up cannot extend) hands over to the alternate, which
  // answers.
  auto bare = testing::FirebirdTestDatabase::create({});
  ASSERT_TRUE(bare) << bare.error().message;
  auto viewed = bare->run_isql("CREATE VIEW SL_PT (DOCKEY) AS SELECT 1 FROM RDB$DATABASE;\nCOMMIT;\n");
  ASSERT_TRUE(viewed) << viewed.error().message;
  AccountingDbSettings elsewhere = bare->settings();
  elsewhere.alternates = {alternate};
  auto voucher = voucher_history_list(elsewhere, "PT-41", Json::object());
  ASSERT_TRUE(voucher) << voucher.error().message;
  EXPECT_EQ((*voucher)["rows"][0]["VOUCHER_NO"], "V-CANCEL");
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
