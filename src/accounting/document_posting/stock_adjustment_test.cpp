// The stock count route on the real Firebird server: documents, lines,
// movements and balances written, the refusals, the checked balance and
// recalculation steps, concurrent counts of one item and of two items, and
// a write that is never repeated on the alternate database.
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "accounting/document_posting/fast_qoh_adjustment.hpp"
#include "accounting/document_posting/test_support.hpp"

namespace vontrel::accounting::document_posting::test {
namespace {

// K500 stands at 20 at location "----" and 6 at STOR; its base unit CAWAN
// costs 1.2.
Json count_body(double physical_qty, std::string doc_no = "aj-t1") {
  // The product and the default number are in lower case, while the tests expect K500 and AJ-T1,
  // so the posts also show that the route turns both into upper case.
  return Json{
      {"product", "k500"},           {"location", "----"},   {"docNo", doc_no}, {"postDate", "2024-06-03T10:00:00"},
      {"physicalQty", physical_qty}, {"remark", "Kira stok"}};
}

using StockCount = DocumentApi;

// Follows one count through all its rows: 25 counted against 20 booked is 5, and 5 at 1.2 is an
// amount of 6.0. The keys 303 and 47 come from ardenoacc_gen_id, so they hold only while nothing
// else draws from those generators first.
TEST_F(StockCount, WritesDocumentLineMovementBalanceAndRecalculation) {
  auto reply = post("/fast_qoh_adjustment", count_body(25));
  ASSERT_EQ(reply.status, 200) << reply.text;
  // The reply is compared as text, so the order of the fields and the form of the numbers (5.0,
  // not 5) are checked too.
  EXPECT_EQ(reply.text, R"({"status":"posted","docNo":"AJ-T1","docKey":303,"qtyAdjust":5.0,"physicalQty":25.0})");

  // The request's 10:00 is expected to be gone: both dates are stored at midnight.
  const Json header = one("SELECT DOCNO, DOCDATE, POSTDATE, DESCRIPTION, DOCAMT, LOCALDOCAMT, REMARK, CANCELLED, "
                          "UPDATECOUNT FROM ST_AJ WHERE DOCKEY=303");
  EXPECT_EQ(header.dump(), R"({"DOCNO":"AJ-T1","DOCDATE":"2024-06-03 00:00:00","POSTDATE":"2024-06-03 00:00:00",)"
                           R"("DESCRIPTION":"Stock Adjustment","DOCAMT":6.0,"LOCALDOCAMT":6.0,"REMARK":"Kira stok",)"
                           R"("CANCELLED":false,"UPDATECOUNT":0})");
  const Json line = one("SELECT DTLKEY, SEQ, ITEMCODE, DESCRIPTION, QTY, UOM, RATE, UNITCOST, AMOUNT, LOCATION "
                        "FROM ST_AJDTL WHERE DOCKEY=303");
  EXPECT_EQ(line.dump(), R"({"DTLKEY":47,"SEQ":1,"ITEMCODE":"K500","DESCRIPTION":"Kopi Peng","QTY":5.0,)"
                         R"("UOM":"CAWAN","RATE":1.0,"UNITCOST":1.2,"AMOUNT":6.0,"LOCATION":"----"})");
  const Json movement =
      one("SELECT DOCTYPE, DTLKEY, ITEMCODE, QTY, COST, DOCNO, LOCATION FROM ST_TR WHERE DOCKEY=303 AND DOCTYPE='AJ'");
  EXPECT_EQ(movement.dump(), R"({"DOCTYPE":"AJ","DTLKEY":47,"ITEMCODE":"K500","QTY":5.0,"COST":1.2,)"
                             R"("DOCNO":"AJ-T1","LOCATION":"----"})");
  // BALSQTY spans the locations: 20 at "----" and 6 at STOR make 26, and the difference of 5
  // brings it to 31, not to the counted 25.
  EXPECT_EQ(one("SELECT BALSQTY FROM ST_ITEM WHERE CODE='K500'").dump(), R"({"BALSQTY":31.0})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ST_TR_CALC WHERE ITEMCODE='K500' AND POSTDATE='2024-06-03'"), 1);
}

// Two counts of different items share one document, whose number is written in another letter case
// the second time. The header then has to hold the sum of both lines and the line numbers have to
// go on.
TEST_F(StockCount, SameNumberInAnotherCaseAddsLineTwoAndRaisesTheHeader) {
  ASSERT_EQ(post("/fast_qoh_adjustment", count_body(25, "AJ-T1")).status, 200);
  Json second = count_body(3, "aj-t1");
  second["product"] = "A100";
  // A cost is used only together with this flag; the last part of RefusalsWriteNothing shows a
  // cost without it. The cost is sent as a text here, which the route reads as a number.
  second["costProvided"] = true;
  second["cost"] = "2.5";
  auto reply = post("/fast_qoh_adjustment", second);
  ASSERT_EQ(reply.status, 200) << reply.text;
  // A100 stands at 22: 3 counted is -19, at the provided cost of 2.5.
  EXPECT_EQ(reply.text, R"({"status":"posted","docNo":"AJ-T1","docKey":303,"qtyAdjust":-19.0,"physicalQty":3.0})");
  // The first count left 6.0; -19 at 2.5 is -47.5, and together they make -41.5. UPDATECOUNT is 1
  // because only the second count updated the header.
  EXPECT_EQ(one("SELECT DOCAMT, UPDATECOUNT FROM ST_AJ WHERE DOCKEY=303").dump(),
            R"({"DOCAMT":-41.5,"UPDATECOUNT":1})");
  EXPECT_EQ(one("SELECT SEQ, ITEMCODE, QTY, UNITCOST FROM ST_AJDTL WHERE DOCKEY=303 AND SEQ=2").dump(),
            R"({"SEQ":2,"ITEMCODE":"A100","QTY":-19.0,"UNITCOST":2.5})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ST_AJ WHERE UPPER(DOCNO)='AJ-T1'"), 1);
}

// The same count of 20 against a balance of 20 is sent twice. As a batch row it succeeds with
// docKey 0; as a single count it fails. The second half relies on the first having written
// nothing, since the balance must still be 20.
TEST_F(StockCount, ExcelRowWithoutDifferenceWritesNothing) {
  Json body = count_body(20);
  body["excelImport"] = true;
  auto reply = post("/fast_qoh_adjustment", body);
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.text, R"({"status":"posted","docNo":"AJ-T1","docKey":0,"qtyAdjust":0.0,"physicalQty":20.0})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ST_AJ WHERE DOCNO='AJ-T1'"), 0);

  body.erase("excelImport");
  reply = post("/fast_qoh_adjustment", body);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.text, R"({"status":"error","error_message":"Fast Stock Adjustment failed: Nothing to adjust! )"
                        R"(The stock balance was refreshed before saving."})");
}

TEST_F(StockCount, RefusalsWriteNothing) {
  // `change` is laid over a body that would post, so a refusal can come only from the fields it
  // names.
  struct Case {
    Json change;
    std::string message;
  };
  // The length cases sit one past their limits: 21 letters for a number of up to 20, and 81 for a
  // remark of up to 80. The cost cases set costProvided because the cost would not be looked at
  // without it.
  const std::vector<Case> cases = {
      // A count that is missing or unreadable must not be taken as 0: that
      // would zero the stock.
      {{{"physicalQty", nullptr}}, "Invalid physicalQty: null"},
      {{{"physicalQty", "2O"}}, "Invalid physicalQty: 2O"},
      {{{"physicalQty", ""}}, "Invalid physicalQty: "},
      {{{"physicalQty", -1}}, "Physical Quantity On Hand must be zero or greater"},
      {{{"physicalQty", "inf"}}, "Physical Quantity On Hand must be zero or greater"},
      {{{"costProvided", true}, {"cost", "1,20"}}, "Invalid cost: 1,20"},
      // Texts that read as a number that is not finite.
      {{{"costProvided", true}, {"cost", "NaN"}}, "Invalid cost: NaN"},
      {{{"costProvided", true}, {"cost", "inf"}}, "Invalid cost: inf"},
      {{{"costProvided", true}, {"cost", "-inf"}}, "Invalid cost: -inf"},
      {{{"costProvided", true}, {"cost", "1e400"}}, "Invalid cost: 1e400"},
      {{{"docNo", std::string(21, 'A')}}, "Product, location, document number, and date are required"},
      {{{"remark", std::string(81, 'r')}}, "Stock Adjustment Remark can have up to 80 characters"},
      {{{"balanceDate", "2024-02-30"}}, "Invalid QOH date"},
      {{{"product", "TIADA"}}, "Item code TIADA does not exist"},
      // Counted in base units; a carton of 6 would move six times the stock.
      {{{"product", "minum-6"}}, "No base unit of rate 1 for item MINUM-6"},
  };
  for (const Case& c : cases) {
    Json body = count_body(25);
    for (const auto& [key, value] : c.change.items()) body[key] = value;
    auto reply = post("/fast_qoh_adjustment", body);
    EXPECT_EQ(reply.status, 500) << c.message;
    // The full message is compared, including the prefix the route puts in front, so a case
    // refused for some other reason does not pass.
    EXPECT_EQ(reply_json(reply).value("error_message", ""), "Fast Stock Adjustment failed: " + c.message);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM ST_AJ WHERE DOCNO='AJ-T1'"), 0);

  // An unreadable cost counts only when it is said to be given.
  Json body = count_body(25);
  // This is the text refused above, now without costProvided. The count posts, and the line takes
  // the base unit's cost of 1.2.
  body["cost"] = "1,20";
  auto reply = post("/fast_qoh_adjustment", body);
  EXPECT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(one("SELECT UNITCOST FROM ST_AJDTL WHERE DOCKEY=303").dump(), R"({"UNITCOST":1.2})");
}

// Triggers make the database refuse the last two writes of a posting, one per case. Header, line
// and movement are already inserted by then, so finding none of them afterwards shows that the
// rollback took back the whole posting.
TEST_F(StockCount, FailedBalanceUpdateOrRecalculationFailsTheCount) {
  struct Case {
    std::string trigger;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"CREATE TRIGGER ITEM_FROZEN FOR ST_ITEM ACTIVE BEFORE UPDATE AS BEGIN "
       "IF (NEW.CODE = 'K500') THEN EXCEPTION STOCKTAKE; END",
       "UPDATE ST_ITEM SET BALSQTY"},
      {"CREATE TRIGGER CALC_FROZEN FOR ST_TR_CALC ACTIVE BEFORE INSERT AS BEGIN EXCEPTION STOCKTAKE; END",
       "INSERT INTO ST_TR_CALC"},
  };
  // The exception has to be committed before the triggers, because their bodies name it.
  isql("CREATE EXCEPTION STOCKTAKE 'stock take in progress'; COMMIT;");
  for (const Case& c : cases) {
    // The trigger body holds semicolons, so isql is given ^ as the end of a statement meanwhile;
    // otherwise it would cut the trigger at the first semicolon.
    isql("SET TERM ^; " + c.trigger + "^ SET TERM ;^ COMMIT;");
    auto reply = post("/fast_qoh_adjustment", count_body(25));
    EXPECT_EQ(reply.status, 500) << reply.text;
    EXPECT_NE(reply.text.find("stock take in progress"), std::string::npos) << reply.text;
    // The error carries the SQL that failed, and this part of it proves that the intended step was
    // stopped and not an earlier one.
    EXPECT_NE(reply.text.find(c.message_part), std::string::npos) << reply.text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM ST_AJ WHERE DOCNO='AJ-T1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ST_TR WHERE DOCNO='AJ-T1'"), 0);
    // "CREATE TRIGGER " is 15 characters long, so the name runs from position 15 to the next
    // space, ITEM_FROZEN in the first case. The trigger must go before the next round: ITEM_FROZEN
    // would stop the second case at the balance update, before it reached ST_TR_CALC.
    isql("DROP TRIGGER " + c.trigger.substr(15, c.trigger.find(' ', 15) - 15) + "; COMMIT;");
  }
}

// The recalculation row is optional by table, not by outcome: without ST_TR_CALC the count posts
// and BALSQTY still goes from 26 to 31.
TEST_F(StockCount, DatabaseWithoutRecalculationTableStillPosts) {
  isql("DROP TABLE ST_TR_CALC; COMMIT;");
  auto reply = post("/fast_qoh_adjustment", count_body(25));
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(one("SELECT BALSQTY FROM ST_ITEM WHERE CODE='K500'").dump(), R"({"BALSQTY":31.0})");
}

// Whichever count gets the item's lock first posts 5, and the other then reads 25 and posts 0. If
// both read 20, each would post 5 and the book would end at 30 for 25 counted.
TEST_F(StockCount, ConcurrentCountsOfOneItemGiveTheCountedBalance) {
  // A movement of K500 another posting has not committed yet holds back
  // every reading of the balance until it ends, so both counts arrive
  // before either can read it.
  auto holder = other_counter(
      "INSERT INTO ST_TR (TRANSNO, DOCTYPE, ITEMCODE, QTY, LOCATION, POSTDATE) VALUES (9900, 'CS', 'K500', -1, '----', "
      "'2024-06-01')");
  ASSERT_TRUE(holder);
  // Separate numbers keep the two from meeting on one ST_AJ header, so the item's lock alone puts
  // them in order. excelImport lets the later count succeed with no difference instead of
  // answering 500.
  auto count_once = [this](std::string doc_no) {
    Json body = count_body(25, std::move(doc_no));
    body["excelImport"] = true;
    return post("/fast_qoh_adjustment", body);
  };
  auto first = std::async(std::launch::async, count_once, "AJ-C1");
  auto second = std::async(std::launch::async, count_once, "AJ-C2");
  // After 1.5 seconds the first count must still be waiting, which shows that the open movement
  // does hold it back.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  // A rollback, not a commit: the movement of -1 vanishes, and the counts find the 20 they are
  // checked against.
  ASSERT_TRUE(holder->transaction->rollback());
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_EQ(a.status, 200) << a.text;
  ASSERT_EQ(b.status, 200) << b.text;
  // Which count wins is open, so the two differences are added: 5 and 0 in either order.
  const double moved = reply_json(a).value("qtyAdjust", 0.0) + reply_json(b).value("qtyAdjust", 0.0);
  EXPECT_EQ(moved, 5.0) << a.text << " " << b.text;
  EXPECT_EQ(
      one("SELECT CAST(SUM(QTY) AS DOUBLE PRECISION) AS Q FROM ST_TR WHERE ITEMCODE='K500' AND LOCATION='----'").dump(),
      R"({"Q":25.0})");
  EXPECT_EQ(one("SELECT BALSQTY FROM ST_ITEM WHERE CODE='K500'").dump(), R"({"BALSQTY":31.0})");
}

class StockCountsOfTwoItems : public DocumentApi {
 protected:
  // Waits, for a generous while, until `expected` statements of the counts
  // holding `text` run; false when they never did.
  bool wait_for_statements(const std::string& text, std::int64_t expected) const {
    // The steady clock does not jump when the system time is set. The minute is only an upper
    // bound, as the loop returns once enough statements run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // State 1 marks statements that are running. The test's own connection is left out because
      // this query contains the searched text itself and would be counted.
      if (count(fmt::format("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE=1 AND "
                            "MON$ATTACHMENT_ID<>CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING '{}'",
                            text)) >= expected)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// Posts K500 and A100 at the same moment, eight times over, as two postings waiting on each other
// would depend on timing and might not show in a single round.
TEST_F(StockCountsOfTwoItems, CountsOfDifferentItemsAtOnceBothPost) {
  for (int round = 0; round < 8; ++round) {
    // Two postings of other counters in progress: a unit row holds both
    // counts back after their item reads, so they start their postings
    // together; a movement holds both back at the balance, inside their
    // postings, after each has locked its item.
    auto unit_holder = other_counter(
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, ISBASE) VALUES (990, 'B200', 'TAHAN', 1, FALSE)");
    auto movement_holder = other_counter(
        "INSERT INTO ST_TR (TRANSNO, DOCTYPE, ITEMCODE, QTY, LOCATION, POSTDATE) VALUES (9900, 'CS', 'B200', 0, 'STOR', "
        "'2024-06-01')");
    ASSERT_TRUE(unit_holder && movement_holder);
    // The quantities grow by one per round so that there is always something to adjust; without
    // excelImport an equal count would fail. K500 goes from 20 to 30 and then up by 1, A100 from
    // 22 to 40 and then up by 1.
    const double k500_counted = 30 + round;
    const double a100_counted = 40 + round;
    auto count_of = [this, round](const char* item, double counted) {
      // Item and round make the number unique, AJ-K5000 for K500 in round 0, so the counts share
      // no document and differ only by item.
      Json body = count_body(counted, fmt::format("AJ-{}{}", item, round));
      body["product"] = item;
      return post("/fast_qoh_adjustment", body);
    };
    auto first = std::async(std::launch::async, count_of, "K500", k500_counted);
    auto second = std::async(std::launch::async, count_of, "A100", a100_counted);
    // Both counts must be seen waiting before the unit row is released; otherwise one could finish
    // its posting before the other began, and the round would show nothing.
    ASSERT_TRUE(wait_for_statements("FROM ST_ITEM_UOM", 2));
    ASSERT_TRUE(unit_holder->transaction->rollback());
    // Both counts are in their postings now (or, before each locked its item
    // by its key, one waits on the other's item lock).
    (void)wait_for_statements("FROM ST_TR", 2);
    // The held rows belong to B200 and are rolled back, so they change no quantity checked below
    // and can be inserted again with the same keys in the next round.
    ASSERT_TRUE(movement_holder->transaction->rollback());
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(a.status, 200) << "round " << round << ": " << a.text;
    EXPECT_EQ(b.status, 200) << "round " << round << ": " << b.text;
    // With no balance date the movements at the location add up to exactly what was counted,
    // whichever of the two posted first.
    for (const auto& [item, counted] : {std::pair{"K500", k500_counted}, std::pair{"A100", a100_counted}}) {
      EXPECT_EQ(one(fmt::format("SELECT CAST(SUM(QTY) AS DOUBLE PRECISION) AS Q FROM ST_TR WHERE ITEMCODE='{}' AND "
                                "LOCATION='----'",
                                item))
                    .at("Q"),
                counted)
          << item << " round " << round;
    }
  }
}

// The cancelled document exists on the primary alone. A second try on the alternate would find no
// such number and post there, so its empty ST_AJ shows that the run stopped after the first
// failure.
TEST_F(StockCount, FailureAfterConnectingIsNotRepeatedOnTheAlternate) {
  auto alternate = FirebirdTestDatabase::create(document_posting_fixture);
  ASSERT_TRUE(alternate) << alternate.error().message;
  isql("INSERT INTO ST_AJ (DOCKEY, DOCNO, CANCELLED) VALUES (900, 'AJ-T1', TRUE); COMMIT;");
  AccountingDbSettings settings = db->settings();
  // Doubled braces are how fmt writes a single one, so the driver's name ends up in braces as a
  // connection text needs it.
  settings.alternates = {fmt::format("PWD={};DRIVER={{Firebird ODBC Driver}};Charset=NONE;user=SYSDBA;database={}",
                                     settings.password, testing::firebird_test_database_string(alternate->path()))};
  // The run function is called directly and not through the route, so the message comes without
  // the prefix "Fast Stock Adjustment failed: ".
  auto answer = fast_qoh_adjustment_run(settings, count_body(25));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Stock Adjustment document AJ-T1 is cancelled");
  auto on_alternate = ardenoacc_select_json(alternate->settings(),
                                            "SELECT COUNT(*) AS N FROM ST_AJ WHERE DOCNO='AJ-T1'");
  ASSERT_TRUE(on_alternate) << on_alternate.error().message;
  EXPECT_EQ(on_alternate->dump(), R"([{"N":0}])");
  EXPECT_ACCOUNTING_INVARIANTS(alternate->settings());
}

// The negative count is refused before a connection is opened, so the run goes on to the alternate
// and is refused again; the expected message holds the text twice, joined by " | ".
TEST_F(StockCount, RefusalBeforeConnectingIsRepeatedPerAttempt) {
  AccountingDbSettings settings = closed_primary_with_working_alternate();
  auto answer = fast_qoh_adjustment_run(settings, count_body(-1));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "Physical Quantity On Hand must be zero or greater | Physical Quantity On Hand must be zero or greater");
  // A connection refused on the primary moves on to the alternate.
  answer = fast_qoh_adjustment_run(settings, count_body(25));
  ASSERT_TRUE(answer) << answer.error().message;
  // The same settings with a valid count succeed on the alternate, which shows that the refusals
  // above came from the count and not from an alternate out of reach.
  EXPECT_EQ((*answer)["docKey"], 303);
}

}  // namespace
}  // namespace vontrel::accounting::document_posting::test
