// The statement batch against the real server: what queues and what runs at
// once at the byte limits, the DTLKEY of the returning block, the sticky
// error that poisons a batch, the memo bound as a BLOB, and the same
// statements leaving the same rows with and without EXECUTE BLOCK.
#include "accounting/access/statement_batch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "accounting_invariants/accounting_invariants.hpp"
#include "firebird/firebird_test_database.hpp"
#include "firebird/forwarding_backend.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using testing::FirebirdTestDatabase;

const std::vector<std::string> posting_fixture = {"schema.sql", "generators.sql", "posting.sql"};
const std::vector<std::string> posted_tables = {"SL_CS",    "SL_CSDTL", "AR_IV",   "AR_IVDTL",
                                                "GL_TRANS", "ST_TR",    "ST_ITEM", "AR_CUSTOMER"};

// Every row of a table in key order, as JSON text.
std::string table_dump(Connection& connection, const std::string& table) {
  auto rows = ardenoacc_query_rows(connection, fmt::format("SELECT * FROM {} ORDER BY 1", table));
  EXPECT_TRUE(rows) << rows.error().message;
  std::string text;
  for (const auto& row : rows.value_or(JsonRows{})) text += shared::to_compact_json(row) + "\n";
  return text;
}

std::int64_t count_of(Connection& connection, const std::string& sql) {
  auto rows = connection.query(sql);
  EXPECT_TRUE(rows) << rows.error().message;
  if (!rows || rows->empty()) return -1;
  return row_column_i64(rows->front(), rows->front().front().name).value_or(-1);
}

// An INSERT of exactly `length` bytes: a cash sale header whose note is
// padded to the length.
std::string insert_of_length(std::size_t length, std::int64_t key, const std::string& docno) {
  const std::string head = fmt::format("INSERT INTO SL_CS (DOCKEY, DOCNO, NOTE) VALUES ({}, '{}', '", key, docno);
  const std::string tail = "')";
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

class StatementBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create(posting_fixture);
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    auto connected = ardenoacc_connect(db->settings());
    ASSERT_TRUE(connected) << connected.error().message;
    connection.emplace(std::move(*connected));
  }
  void TearDown() override {
    if (db) EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }

  Transaction begin() {
    auto transaction = Transaction::begin(*connection);
    EXPECT_TRUE(transaction) << transaction.error().message;
    return std::move(*transaction);
  }

  std::optional<FirebirdTestDatabase> db;
  std::optional<Connection> connection;
};

TEST_F(StatementBatch, AnInsertAtTheByteLimitQueuesAndOneByteMoreRunsAlone) {
  // Both INSERTs collide with the number CS-01040 already posted: a queued
  // one answers 1 at once and fails only when the queue is sent; one that
  // is too long for a block runs at once and fails there.
  auto transaction = begin();
  PostingStatementBatch batch(transaction, true);
  const std::string fits = insert_of_length(23'872, 70001, "CS-01040");
  auto queued = batch.execute(fits);
  ASSERT_TRUE(queued) << queued.error().message;
  // Queued, so nothing is known of its rows yet.
  EXPECT_TRUE(queued->queued());
  EXPECT_EQ(queued->rows_changed, std::nullopt);
  EXPECT_EQ(batch.queued_count(), 1u);
  EXPECT_EQ(batch.queued_length(), 23'874u);
  auto sent = batch.flush();
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message.find("SL_CS_DOCNO"), std::string::npos) << sent.error().message;
  EXPECT_EQ(batch.sticky_error(), sent.error().message);
  ASSERT_TRUE(transaction.rollback());

  auto second = begin();
  PostingStatementBatch fresh(second, true);
  ASSERT_TRUE(fresh.execute("INSERT INTO ST_TR_CALC (AUTOKEY, ITEMCODE) VALUES (160, 'A100')"));
  const std::string too_long = insert_of_length(23'873, 70002, "CS-01040");
  auto alone = fresh.execute(too_long);
  ASSERT_FALSE(alone);
  EXPECT_NE(alone.error().message.find("SL_CS_DOCNO"), std::string::npos) << alone.error().message;
  // The queue went ahead of it and the failure of a statement run at once
  // does not poison the batch.
  EXPECT_EQ(fresh.queued_count(), 0u);
  EXPECT_FALSE(fresh.sticky_error());
  EXPECT_EQ(count_of(second.connection(), "SELECT COUNT(*) FROM ST_TR_CALC WHERE AUTOKEY=160"), 1);
  ASSERT_TRUE(second.rollback());
}

TEST_F(StatementBatch, AFullQueueIsSentBeforeTheNextInsertJoins) {
  // 22,998 + 2 bytes queued; the flush threshold is 23,870 bytes.
  struct Case {
    std::size_t next;  // the next INSERT's length
    bool joins;        // it joins the queue without a flush
  };
  for (const Case c : {Case{870, true}, Case{871, false}, Case{900, false}}) {
    SCOPED_TRACE(c.next);
    auto transaction = begin();
    PostingStatementBatch batch(transaction, true);
    ASSERT_TRUE(batch.execute(insert_of_length(22'998, 70010, "CS-70010")));
    EXPECT_EQ(batch.queued_length(), 23'000u);
    auto next = batch.execute(insert_of_length(c.next, 70011, "CS-70011"));
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_TRUE(next->queued());
    EXPECT_EQ(batch.queued_count(), c.joins ? 2u : 1u);
    EXPECT_EQ(batch.queued_length(), c.joins ? 23'000u + c.next + 2 : c.next + 2);
    EXPECT_EQ(count_of(transaction.connection(), "SELECT COUNT(*) FROM SL_CS WHERE DOCKEY=70010"), c.joins ? 0 : 1);
    ASSERT_TRUE(batch.finish());
    EXPECT_EQ(count_of(transaction.connection(), "SELECT COUNT(*) FROM SL_CS WHERE DOCKEY IN (70010, 70011)"), 2);
    ASSERT_TRUE(transaction.rollback());
  }
}

// The one rule of what waits in the queue.
TEST(StatementQueueable, OnlyAnUpperCaseInsertWithoutValuesThatFitsABlock) {
  const std::string fits = "INSERT INTO SL_CS (NOTE) VALUES ('" + std::string(23'872 - 36, 'x') + "')";
  const std::string too_long = "INSERT INTO SL_CS (NOTE) VALUES ('" + std::string(23'873 - 36, 'x') + "')";
  ASSERT_EQ(fits.size(), 23'872u);
  ASSERT_EQ(too_long.size(), 23'873u);
  const SqlParam memo(std::string("a memo"));
  struct Case {
    const char* name;
    bool block_mode;
    std::string sql;
    bool with_value;
    bool queueable;
  };
  const Case cases[] = {
      {"an insert", true, "INSERT INTO ST_TR_CALC (AUTOKEY) VALUES (1)", false, true},
      {"block mode off", false, "INSERT INTO ST_TR_CALC (AUTOKEY) VALUES (1)", false, false},
      {"a bound value", true, "INSERT INTO SL_CSDTL (DESCRIPTION3) VALUES (?)", true, false},
      {"lower case", true, "insert into ST_TR_CALC (AUTOKEY) values (1)", false, false},
      {"two blanks", true, "INSERT  INTO ST_TR_CALC (AUTOKEY) VALUES (1)", false, false},
      {"a blank before it", true, " INSERT INTO ST_TR_CALC (AUTOKEY) VALUES (1)", false, false},
      {"an update", true, "UPDATE ST_TR_CALC SET AUTOKEY=2", false, false},
      {"the prefix alone", true, "INSERT INTO ", false, true},
      {"the prefix cut short", true, "INSERT INTO", false, false},
      {"the longest that fits a block", true, fits, false, true},
      {"one byte longer", true, too_long, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        statement_queueable(c.block_mode, c.sql, c.with_value ? std::span(&memo, 1) : std::span<const SqlParam>()),
        c.queueable);
  }
  EXPECT_EQ(batch_limits::flush_threshold, 23'870u);
}

TEST_F(StatementBatch, OnlyUpperCaseInsertsQueue) {
  auto transaction = begin();
  PostingStatementBatch batch(transaction, true);
  ASSERT_TRUE(batch.execute("INSERT INTO ST_TR_CALC (AUTOKEY, ITEMCODE) VALUES (161, 'A100')"));
  ASSERT_TRUE(batch.execute("INSERT INTO ST_TR_CALC (AUTOKEY, ITEMCODE) VALUES (162, 'A100')"));
  EXPECT_EQ(batch.queued_count(), 2u);
  auto lower = batch.execute("insert into ST_TR_CALC (AUTOKEY, ITEMCODE) values (163, 'B200')");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->rows_changed, 1u);
  EXPECT_EQ(batch.queued_count(), 0u);
  auto update = batch.execute("UPDATE ST_TR_CALC SET POSTDATE='2024-06-01' WHERE AUTOKEY IN (161, 162, 163)");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->rows_changed, 3u);  // the real count: the queue was sent first

  PostingStatementBatch direct(transaction, false);
  auto at_once = direct.execute("INSERT INTO ST_TR_CALC (AUTOKEY, ITEMCODE) VALUES (164, 'A100')");
  ASSERT_TRUE(at_once);
  EXPECT_EQ(at_once->rows_changed, 1u);
  EXPECT_EQ(direct.queued_count(), 0u);
  EXPECT_EQ(count_of(transaction.connection(), "SELECT COUNT(*) FROM ST_TR_CALC WHERE AUTOKEY=164"), 1);
  ASSERT_TRUE(transaction.rollback());
}

class DetailInsert : public StatementBatch {
 protected:
  ColumnCache columns(Transaction& transaction) {
    auto cache = ardenoacc_table_columns_conn(transaction, {"SL_CS", "SL_CSDTL"});
    EXPECT_TRUE(cache) << cache.error().message;
    return cache.value_or(ColumnCache{});
  }
  AccRow line(std::int64_t dockey, std::int64_t seq) {
    return {{"DOCKEY", AccValue::Int(dockey)},
            {"SEQ", AccValue::Int(seq)},
            {"ITEMCODE", AccValue::Text("A100")},
            {"QTY", AccValue::Float(1)},
            {"AMOUNT", AccValue::Float(2.5)}};
  }
};

TEST_F(DetailInsert, TheReturningBlockCarriesTheQueueAndAnswersTheKey) {
  auto transaction = begin();
  auto cache = columns(transaction);
  PostingStatementBatch batch(transaction, true);
  ASSERT_TRUE(ardenoacc_insert_batch(batch, cache, "SL_CS",
                                     {{"DOCKEY", AccValue::Int(80000)}, {"DOCNO", AccValue::Text("CS-80000")}}));
  ASSERT_TRUE(batch.execute("INSERT INTO ST_TR_CALC (AUTOKEY, ITEMCODE) VALUES (165, 'A100')"));
  EXPECT_EQ(batch.queued_count(), 2u);
  auto key = detail_insert_returning_dtlkey(batch, cache, "SL_CSDTL", line(80000, 1), "SL_CS");
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(batch.queued_count(), 0u);
  // The generator stood at 1049 and the header took no value from it.
  EXPECT_EQ(*key, 1050);
  EXPECT_EQ(count_of(transaction.connection(), "SELECT COUNT(*) FROM SL_CSDTL WHERE DTLKEY=1050 AND DOCKEY=80000"), 1);

  // With nothing queued the insert runs alone and answers from its row.
  auto alone = detail_insert_returning_dtlkey(batch, cache, "SL_CSDTL", line(80000, 2), "SL_CS");
  ASSERT_TRUE(alone) << alone.error().message;
  EXPECT_EQ(*alone, 1051);
  ASSERT_TRUE(transaction.rollback());
}

TEST_F(DetailInsert, AMemoIsBoundAsABlobAndRunsAlone) {
  auto transaction = begin();
  auto cache = columns(transaction);
  ASSERT_FALSE(cache["SL_CSDTL"].text_lengths.contains("DESCRIPTION3"));
  PostingStatementBatch batch(transaction, true);
  ASSERT_TRUE(batch.execute("INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (80001, 'CS-80001')"));
  AccRow row = line(80001, 1);
  const std::string memo = "Kurang manis, it's \"extra\" ais";
  row.emplace_back("DESCRIPTION3", AccValue::Text(memo));
  auto key = detail_insert_returning_dtlkey(batch, cache, "SL_CSDTL", row, "SL_CS");
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(batch.queued_count(), 0u);
  auto rows = ardenoacc_query_rows(transaction.connection(),
                                   fmt::format("SELECT DESCRIPTION3 FROM SL_CSDTL WHERE DTLKEY={}", *key));
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  const std::string stored = (*rows)[0]["DESCRIPTION3"].get<std::string>();
  EXPECT_EQ(stored, rtf_note_text(memo));
  EXPECT_NE(stored, memo);
  ASSERT_TRUE(transaction.rollback());
}

TEST_F(DetailInsert, AStickyErrorPoisonsTheBatchAndTheTransactionRollsBackWhole) {
  const std::string before = table_dump(*connection, "SL_CS") + table_dump(*connection, "SL_CSDTL");
  {
    auto transaction = begin();
    auto cache = columns(transaction);
    PostingStatementBatch batch(transaction, true);
    ASSERT_TRUE(batch.execute("INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (80002, 'CS-80002')"));
    // The number is taken: the block fails, and with it the whole batch.
    ASSERT_TRUE(batch.execute("INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (80003, 'CS-01043')"));
    auto key = detail_insert_returning_dtlkey(batch, cache, "SL_CSDTL", line(80002, 1), "SL_CS");
    ASSERT_FALSE(key);
    ASSERT_TRUE(batch.sticky_error());
    const std::string sticky = *batch.sticky_error();
    EXPECT_NE(sticky.find("SL_CS_DOCNO"), std::string::npos) << sticky;
    // The block failed on a queued header, not on the line insert it carried.
    EXPECT_EQ(key.error().message, sticky);
    EXPECT_EQ(sticky.find("SL_CSDTL"), std::string::npos) << sticky;

    auto later_insert = batch.execute("INSERT INTO ST_TR_CALC (AUTOKEY, ITEMCODE) VALUES (166, 'A100')");
    auto later_update = batch.execute("UPDATE ST_ITEM SET BALSQTY=BALSQTY");
    auto later_query = ardenoacc_query_batch(batch, "SELECT COUNT(*) FROM SL_CS");
    auto later_flush = batch.flush();
    auto later_detail = batch.execute_returning("INSERT INTO X RETURNING DTLKEY");
    for (const std::string& text : {later_insert.error().message, later_update.error().message,
                                    later_flush.error().message, later_detail.error().message}) {
      EXPECT_EQ(text, sticky);
    }
    EXPECT_EQ(later_query.error().message, sticky);
    EXPECT_EQ(batch.queued_count(), 0u);
    // The posting ends in a rollback; nothing of the batch stays.
    ASSERT_TRUE(transaction.rollback());
  }
  EXPECT_EQ(table_dump(*connection, "SL_CS") + table_dump(*connection, "SL_CSDTL"), before);
  EXPECT_EQ(count_of(*connection, "SELECT COUNT(*) FROM ST_TR_CALC WHERE AUTOKEY=166"), 0);
}

// A queued INSERT fails only when a later statement sends the queue. The
// failure then carries the database's text (and the INSERT, when it was sent
// alone), never the later statement that merely caused the send.
TEST_F(DetailInsert, AQueuedInsertsFailureIsReportedWithoutTheStatementThatSentIt) {
  using LaterCall = std::function<Result<void>(PostingStatementBatch&, const ColumnCache&)>;
  const struct {
    const char* name;
    LaterCall call;
    const char* later_sql;  // a part of the later statement's text
  } laters[] = {
      {"query",
       [](PostingStatementBatch& batch, const ColumnCache&) -> Result<void> {
         auto done = ardenoacc_query_batch(batch, "SELECT COUNT(*) FROM ST_ITEM");
         if (!done) return std::unexpected(done.error());
         return {};
       },
       "FROM ST_ITEM"},
      {"update",
       [](PostingStatementBatch& batch, const ColumnCache&) -> Result<void> {
         auto done = ardenoacc_execute_batch(batch, "UPDATE ST_ITEM SET BALSQTY=BALSQTY WHERE CODE='A100'");
         if (!done) return std::unexpected(done.error());
         return {};
       },
       "UPDATE ST_ITEM"},
      {"generator",
       [](PostingStatementBatch& batch, const ColumnCache&) -> Result<void> {
         auto done = ardenoacc_gen_id_batch(batch, "SL_CS", 0);
         if (!done) return std::unexpected(done.error());
         return {};
       },
       "GEN_ID"},
      {"insert run at once",
       [](PostingStatementBatch& batch, const ColumnCache& cache) -> Result<void> {
         return ardenoacc_insert_batch(batch, cache, "SL_CSDTL",
                                       {{"DOCKEY", AccValue::Int(80010)},
                                        {"SEQ", AccValue::Int(1)},
                                        {"DESCRIPTION3", AccValue::Text("a memo is bound, so it runs at once")}});
       },
       "SL_CSDTL"},
  };
  const std::string failing = "INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (80011, 'CS-01043')";
  for (const auto& later : laters) {
    for (const int queued : {1, 2}) {
      SCOPED_TRACE(fmt::format("{} after {} queued", later.name, queued));
      auto transaction = begin();
      auto cache = columns(transaction);
      PostingStatementBatch batch(transaction, true);
      if (queued == 2) {
        ASSERT_TRUE(batch.execute("INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (80012, 'CS-80012')"));
      }
      ASSERT_TRUE(batch.execute(failing));
      auto done = later.call(batch, cache);
      ASSERT_FALSE(done);
      const std::string& text = done.error().message;
      ASSERT_TRUE(batch.sticky_error());
      EXPECT_EQ(text, *batch.sticky_error());
      EXPECT_NE(text.find("SL_CS_DOCNO"), std::string::npos) << text;
      EXPECT_EQ(text.find(later.later_sql), std::string::npos) << text;
      if (queued == 1) {
        EXPECT_TRUE(text.ends_with(" | SQL: " + failing)) << text;
      } else {
        EXPECT_EQ(text.find(" | SQL: "), std::string::npos) << text;
      }
      ASSERT_TRUE(transaction.rollback());
    }
  }
}

// One bill's documents: a cash sale with three lines, its receivable with
// lines keyed back to the sale's, a balanced ledger group, stock movements
// with the balances they change, and the customer's outstanding amount.
Result<void> post_sample_bill(Transaction& transaction, bool block_mode) {
  auto cache = ardenoacc_table_columns_conn(transaction, {"SL_CS", "SL_CSDTL", "AR_IV", "AR_IVDTL", "GL_TRANS"});
  if (!cache) return std::unexpected(cache.error());
  PostingStatementBatch batch(transaction, block_mode);
  auto dockey = ardenoacc_gen_id_batch(batch, "SL_CS", 1);
  if (!dockey) return std::unexpected(dockey.error());
  auto ivkey = ardenoacc_gen_id_batch(batch, "AR_IV", 1);
  if (!ivkey) return std::unexpected(ivkey.error());
  auto group = ardenoacc_gen_id_batch(batch, "GL_TRANS_ID", 1);
  if (!group) return std::unexpected(group.error());
  const std::string docno = "CS-02000";
  if (auto done = ardenoacc_insert_batch(batch, *cache, "SL_CS",
                                         {{"DOCKEY", AccValue::Int(*dockey)},
                                          {"DOCNO", AccValue::Text(docno)},
                                          {"DOCDATE", AccValue::Date("2024-06-01 10:00:00")},
                                          {"CODE", AccValue::Text("300-C0001")},
                                          {"COMPANYNAME", AccValue::Text("Pelanggan 'Tunai'")},
                                          {"DOCAMT", AccValue::Float(8.5)},
                                          {"NOTE", AccValue::Text("Meja 4")}});
      !done)
    return done;
  if (auto done = ardenoacc_insert_batch(batch, *cache, "AR_IV",
                                         {{"DOCKEY", AccValue::Int(*ivkey)},
                                          {"DOCNO", AccValue::Text(docno)},
                                          {"CODE", AccValue::Text("300-C0001")},
                                          {"GLTRANSID", AccValue::Int(*group)},
                                          {"DOCAMT", AccValue::Float(8.5)}});
      !done)
    return done;
  const struct {
    const char* item;
    double amount;
  } lines[] = {{"A100", 2.5}, {"B200", 3}, {"B200", 3}};
  std::int64_t seq = 0;
  for (const auto& l : lines) {
    ++seq;
    auto dtlkey = detail_insert_returning_dtlkey(batch, *cache, "SL_CSDTL",
                                                 {{"DOCKEY", AccValue::Int(*dockey)},
                                                  {"SEQ", AccValue::Int(seq)},
                                                  {"ITEMCODE", AccValue::Text(l.item)},
                                                  {"QTY", AccValue::Float(1)},
                                                  {"AMOUNT", AccValue::Float(l.amount)},
                                                  {"ACCOUNT", AccValue::Text("500-000")}},
                                                 "SL_CS");
    if (!dtlkey) return std::unexpected(dtlkey.error());
    if (auto done = ardenoacc_insert_batch(batch, *cache, "AR_IVDTL",
                                           {{"DTLKEY", AccValue::GenId("AR_IV")},
                                            {"DOCKEY", AccValue::Int(*ivkey)},
                                            {"SEQ", AccValue::Int(seq)},
                                            {"AMOUNT", AccValue::Float(l.amount)},
                                            {"FROMDTLKEY", AccValue::Int(*dtlkey)}});
        !done)
      return done;
    for (const std::string& sql :
         {fmt::format("INSERT INTO ST_TR (DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, QTY, LOCATION) VALUES ('CS', {}, {}, "
                      "'{}', -1, '----')",
                      *dockey, *dtlkey, l.item),
          fmt::format("UPDATE ST_ITEM SET BALSQTY=BALSQTY-1 WHERE CODE='{}'", l.item)}) {
      if (auto done = ardenoacc_execute_batch(batch, sql); !done) return std::unexpected(done.error());
    }
  }
  for (const auto& [account, dr, cr] : {std::tuple{"300-000", 8.5, 0.0}, std::tuple{"500-000", 0.0, 8.5}}) {
    if (auto done = ardenoacc_insert_batch(batch, *cache, "GL_TRANS",
                                           {{"DOCKEY", AccValue::GenId("GL_TRANS")},
                                            {"GLTRANSID", AccValue::Int(*group)},
                                            {"CODE", AccValue::Text(account)},
                                            {"REF1", AccValue::Text(docno)},
                                            {"DR", AccValue::Float(dr)},
                                            {"CR", AccValue::Float(cr)},
                                            {"LOCALDR", AccValue::Float(dr)},
                                            {"LOCALCR", AccValue::Float(cr)}});
        !done)
      return done;
  }
  if (auto done = ardenoacc_execute_batch(batch,
                                          "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+8.5 WHERE CODE='300-C0001'");
      !done)
    return std::unexpected(done.error());
  return batch.finish();
}

TEST_F(StatementBatch, TheSameStatementsLeaveTheSameRowsWithAndWithoutBlocks) {
  auto other_db = FirebirdTestDatabase::create(posting_fixture);
  ASSERT_TRUE(other_db) << other_db.error().message;
  auto other = ardenoacc_connect(other_db->settings());
  ASSERT_TRUE(other) << other.error().message;

  std::string dumps[2];
  Connection* connections[2] = {&*connection, &*other};
  for (int mode = 0; mode < 2; ++mode) {
    auto transaction = Transaction::begin(*connections[mode]);
    ASSERT_TRUE(transaction) << transaction.error().message;
    auto posted = post_sample_bill(*transaction, mode == 0);
    ASSERT_TRUE(posted) << posted.error().message;
    ASSERT_TRUE(transaction->commit());
    for (const auto& table : posted_tables) dumps[mode] += table + ":\n" + table_dump(*connections[mode], table);
  }
  EXPECT_NE(dumps[0].find("CS-02000"), std::string::npos);
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_ACCOUNTING_INVARIANTS(other_db->settings());
}

// Every statement text the batch sends, in order.
class SentStatements : public testing::ForwardingBackend {
 public:
  SentStatements(Connection inner, std::vector<std::string>& sent) : ForwardingBackend(std::move(inner)), sent_(sent) {}
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override {
    sent_.emplace_back(sql);
    return ForwardingBackend::query(sql, params);
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override {
    sent_.emplace_back(sql);
    return ForwardingBackend::execute(sql, params);
  }

 private:
  std::vector<std::string>& sent_;
};

// A transaction on a connection of its own that writes down in `sent`
// every statement it sends.
void watched_transaction(const FirebirdTestDatabase& db, std::vector<std::string>& sent,
                         std::optional<Connection>& watched, std::optional<Transaction>& transaction) {
  auto inner = ardenoacc_connect(db.settings());
  ASSERT_TRUE(inner) << inner.error().message;
  watched.emplace(std::make_unique<SentStatements>(std::move(*inner), sent));
  auto begun = Transaction::begin(*watched);
  ASSERT_TRUE(begun) << begun.error().message;
  transaction.emplace(std::move(*begun));
}

// Three inserts sent as one block, the second colliding with the number
// CS-01040 already posted. Without a savepoint the block fails as a whole
// with the database's text; under one, the block is undone and its inserts
// run alone, so the failure is the colliding insert's own, named by its
// table when it was queued with one.
TEST_F(StatementBatch, AFailedBlockUnderASavepointNamesTheStatementThatFailed) {
  const std::string first = "INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (70101, 'CS-70101')";
  const std::string taken = "INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (70102, 'CS-01040')";
  const std::string last = "INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (70103, 'CS-70103')";
  struct Case {
    std::string_view savepoint;
    bool labelled;
    std::string_view prefix;  // of the failure; empty: the database's text alone
    std::int64_t first_rows;  // of the statement before the failing one
  };
  const Case cases[] = {{"", true, "", 0},
                        {"VONTREL_TEST_BATCH", true, "Insert SL_CS failed: ", 1},
                        {"VONTREL_TEST_BATCH", false, "", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("savepoint '{}', labelled {}", c.savepoint, c.labelled));
    std::vector<std::string> sent;
    std::optional<Connection> watched;
    std::optional<Transaction> transaction;
    ASSERT_NO_FATAL_FAILURE(watched_transaction(*db, sent, watched, transaction));
    PostingStatementBatch batch(*transaction, true, c.savepoint);
    for (const std::string& sql : {first, taken, last}) {
      ASSERT_TRUE(c.labelled ? batch.insert("SL_CS", sql) : batch.execute(sql));
    }
    auto flushed = batch.flush();
    ASSERT_FALSE(flushed);
    const std::string& failure = flushed.error().message;
    EXPECT_NE(failure.find("SL_CS_DOCNO"), std::string::npos) << failure;
    EXPECT_EQ(batch.sticky_error(), failure);
    EXPECT_TRUE(failure.starts_with(c.prefix)) << failure;
    if (c.savepoint.empty()) {
      EXPECT_EQ(failure.find(" | SQL: "), std::string::npos) << failure;
      EXPECT_EQ(sent.size(), 1u);
    } else {
      EXPECT_TRUE(failure.ends_with(" | SQL: " + taken)) << failure;
      const std::vector<std::string> expected{"SAVEPOINT VONTREL_TEST_BATCH", plain_block_text({first, taken, last}),
                                              "ROLLBACK TO SAVEPOINT VONTREL_TEST_BATCH", first, taken};
      EXPECT_EQ(sent, expected);
    }
    EXPECT_EQ(count_of(*watched, "SELECT COUNT(*) FROM SL_CS WHERE DOCKEY=70101"), c.first_rows);
    EXPECT_EQ(count_of(*watched, "SELECT COUNT(*) FROM SL_CS WHERE DOCKEY=70103"), 0);
    // Poisoned: the next insert fails with the same text and sends nothing.
    const std::size_t sent_before = sent.size();
    auto after = batch.insert("SL_CS", "INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (70104, 'CS-70104')");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, failure);
    EXPECT_EQ(sent.size(), sent_before);
    ASSERT_TRUE(transaction->rollback());
  }
}

// 150 detail lines that each answer their DTLKEY travel in a few returning
// blocks, the first carrying the queued header, each within the byte limit,
// and the keys come back in the order of the lines.
TEST_F(StatementBatch, DetailInsertsShareReturningBlocksAndAnswerTheirKeysInOrder) {
  std::vector<std::string> sent;
  std::optional<Connection> watched;
  std::optional<Transaction> transaction;
  ASSERT_NO_FATAL_FAILURE(watched_transaction(*db, sent, watched, transaction));
  PostingStatementBatch batch(*transaction, true);
  ASSERT_TRUE(batch.execute("INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (70201, 'CS-70201')"));
  std::vector<std::string> lines;
  for (int seq = 1; seq <= 150; ++seq) {
    lines.push_back(fmt::format("INSERT INTO SL_CSDTL (DTLKEY, DOCKEY, SEQ, DESCRIPTION) VALUES (GEN_ID(SL_CS, 1), "
                                "70201, {}, '{}') RETURNING DTLKEY",
                                seq, std::string(150, 'd')));
    ASSERT_TRUE(batch.returning_joins_block(lines.back(), {}));
  }
  std::vector<std::int64_t> keys;
  while (keys.size() < lines.size()) {
    auto answered = batch.execute_returning_block(std::span<const std::string>(lines).subspan(keys.size()));
    ASSERT_TRUE(answered) << answered.error().message;
    ASSERT_FALSE(answered->empty());
    keys.insert(keys.end(), answered->begin(), answered->end());
  }
  ASSERT_EQ(keys.size(), lines.size());
  // Lines of about 250 bytes: 38 KB in two blocks.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].starts_with(std::string(batch_limits::returning_block_start) +
                                  "INSERT INTO SL_CS (DOCKEY, DOCNO) VALUES (70201, 'CS-70201');\n"));
  for (const std::string& text : sent) EXPECT_LE(text.size(), batch_limits::block_size_limit);
  EXPECT_EQ(batch.queued_count(), 0u);
  auto stored = ardenoacc_query_rows(*watched, "SELECT DTLKEY, SEQ FROM SL_CSDTL WHERE DOCKEY=70201 ORDER BY SEQ");
  ASSERT_TRUE(stored) << stored.error().message;
  ASSERT_EQ(stored->size(), lines.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ((*stored)[i]["DTLKEY"], keys[i]) << "line " << i + 1;
    if (i > 0) {
      EXPECT_EQ(keys[i], keys[i - 1] + 1);
    }
  }
  ASSERT_TRUE(transaction->rollback());
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
