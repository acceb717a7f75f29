// A posting takes back the stock movements of an earlier posting by the
// keys its record names, reading ST_TR by nothing else; where the record
// names no movement (one written before the movements were recorded), it
// reads them once for the document set it takes back (its own kind's, or
// the other kind's on a kind change), by the headers' keys. A first
// posting reads none. Counted on the statements the posting sends over its
// connection.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;

// Passes everything to a real connection and keeps each statement's text.
class StatementRecorder : public ConnectionBackend {
 public:
  StatementRecorder(Connection inner, std::vector<std::string>& sent) : inner_(std::move(inner)), sent_(sent) {}
  ConnectionKind kind() const override { return inner_.kind(); }
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    sent_.emplace_back(sql);
    return inner_.query(sql, params);
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    sent_.emplace_back(sql);
    return inner_.execute(sql, params);
  }
  Result<void> begin(const TransactionOptions& options) override { return inner_.begin(options); }
  Result<void> commit(bool retaining) override { return inner_.commit(retaining); }
  Result<void> rollback(bool retaining) override { return inner_.rollback(retaining); }
  bool in_transaction() const override { return inner_.in_transaction(); }
  void close() override { inner_.close(); }

 private:
  Connection inner_;
  std::vector<std::string>& sent_;
};

class StockHistoryReads : public test::PostingDatabase {
 protected:
  // The statements that search ST_TR (movements, not serial numbers) by
  // anything but its own key while `body` posts.
  int stock_reads(const Json& body) {
    std::vector<std::string> sent;
    auto inner = ardenoacc_connect(db->settings());
    EXPECT_TRUE(inner) << inner.error().message;
    if (!inner) return -1;
    std::optional<bill_posting::PostingConnection> slot;
    slot.emplace(bill_posting::PostingConnection{
        db->settings(), Connection(std::make_unique<StatementRecorder>(std::move(*inner), sent)), {}, std::nullopt});
    auto posted = bill_posting::bill_post_firebird(slot, db->settings(), body, bill_posting_services());
    EXPECT_TRUE(posted) << posted.error().message;
    int reads = 0;
    for (const std::string& sql : sent) {
      const bool movements = sql.find("FROM ST_TR ") != std::string::npos;
      if (movements && sql.find("FROM ST_TR WHERE TRANSNO IN (") == std::string::npos) ++reads;
    }
    return reads;
  }
};

TEST_F(StockHistoryReads, RecordedMovementsAreReadByKeyAndTheFallbackOnceForEachDocumentSet) {
  // Without the record's movements, as a record written before they were
  // recorded holds them.
  const auto forget_movements = [&](const char* number) {
    ASSERT_TRUE(db->run_isql(
        fmt::format("DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}' AND ROWTABLE='ST_TR';\nCOMMIT;", number)));
  };
  const Json sale = bill_body("CS-7801", {bill_line("A100", 2, 2.5), bill_line("B200", 1, 10)},
                              Json::array({bill_payment("CASH", "", 15)}));
  EXPECT_EQ(stock_reads(sale), 0) << "a first posting";
  Json repost = sale;
  repost["repost"] = true;
  EXPECT_EQ(stock_reads(repost), 0) << "a re-post by the record";
  forget_movements("CS-7801");
  EXPECT_EQ(stock_reads(repost), 1) << "a re-post by the headers' keys";
  Json cancelled = sale;
  cancelled["sl_cs"]["cancelled"] = true;
  forget_movements("CS-7801");
  EXPECT_EQ(stock_reads(cancelled), 1) << "a void by the headers' keys";
  EXPECT_EQ(dump("SELECT COUNT(*) FROM ST_TR WHERE DOCNO='CS-7801'"), "0\n");

  // A close-counter bill turned into a refund takes back the other kind's
  // set (the sale); posted again, the refund takes back its own.
  const Json second_sale = bill_body("CS-7802", Json::array({bill_line("B200", 1, 10)}),
                                     Json::array({bill_payment("CASH", "", 10)}));
  EXPECT_EQ(stock_reads(second_sale), 0);
  Json refund = bill_body("CS-7802", Json::array({bill_line("B200", -1, 10)}),
                          Json::array({bill_payment("CASH", "", -10)}));
  refund["sl_cs"]["description"] = "Close Counter 3";
  refund["repost"] = true;
  refund["previousPosting"] = {
      {"docno", "CS-7802"}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docref4", "10:11:12"}, {"docamt", 10}};
  forget_movements("CS-7802");
  EXPECT_EQ(stock_reads(refund), 1) << "a kind change by the headers' keys: the sale's set taken back";
  EXPECT_EQ(dump("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7802'"), "0\n");
  EXPECT_EQ(stock_reads(refund), 0) << "the refund re-posted by the record: its own set";
  EXPECT_EQ(dump("SELECT ITEMCODE, QTY FROM ST_TR WHERE DOCNO='CS-7802'"), "B200|1\n");
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
