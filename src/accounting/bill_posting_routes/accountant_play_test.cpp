// The accountant played at random between the counter's postings: a seeded
// generator interleaves first posts, re-posts with other lines and payments
// and voids of a few bills with what the accountant does to their
// documents in the accounting product (renumbering, moving, re-saving,
// cancelling, deleting and editing them, settling the bill with another
// customer's receipt, writing another customer's invoice under its number).
// After every posting step either the
// posting was refused and nothing changed, or it answered "Posted" and the
// bookkeeper's checks report nothing they did not report before the step.
//
// VONTREL_ACCOUNTANT_SEED replays a run; VONTREL_ACCOUNTANT_STEPS runs that
// many steps (the longer run), else as many as fit in
// VONTREL_ACCOUNTANT_SECONDS (50 by default, for each layout). The count and the seed are
// printed; a failure prints the steps that led to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;

std::uint64_t environment_number(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

class AccountantPlay : public test::LayoutPostingApi {
 protected:
  // The accountant leaves the books as it likes; what is checked is that no
  // posting step breaks what held before it.
  void TearDown() override {}
  std::mt19937_64 random;
  std::vector<std::string> steps;
  int posted = 0;
  int refused = 0;

  int pick(int count) { return static_cast<int>(random() % static_cast<std::uint64_t>(count)); }

  // A bill of one or two lines, paid in cash, by card, on credit or split.
  Json random_bill(const std::string& number) {
    Json lines = {bill_line("A100", 1 + pick(3), 10.45)};
    if (pick(2)) lines.push_back(bill_line("B200", 1 + pick(2), 3));
    double total = 0;
    for (const Json& line : lines) total += line["amount"].get<double>();
    total = std::round(total * 100) / 100;
    Json payments;
    switch (pick(4)) {
      case 0:
        payments = {bill_payment("CASH", "", total)};
        break;
      case 1:
        payments = {bill_payment("VISA", "310-001", total)};
        break;
      case 2:
        payments = {bill_payment("CREDIT TERM", "", total)};
        break;
      default:
        payments = {bill_payment("CASH", "", 10), bill_payment("VISA", "310-001", total - 10)};
        break;
    }
    return bill_body(number, std::move(lines), std::move(payments));
  }

  std::string one(const std::string& sql) {
    std::string text = rows(sql);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(0, text.find('\n'));
  }

  // The customer's outstanding amount without what the receivable left
  // open, as the accounting product takes it back when the receivable is
  // cancelled or deleted.
  static std::string open_amount_taken_back(const std::string& receivable) {
    return fmt::format(
        "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-(SELECT COALESCE(SUM(DOCAMT),0) FROM AR_IV WHERE DOCKEY={0} AND "
        "COALESCE(CANCELLED,FALSE)=FALSE)+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_IV V ON "
        "V.DOCKEY=K.TODOCKEY WHERE K.TODOCTYPE='IV' AND K.TODOCKEY={0} AND COALESCE(V.CANCELLED,FALSE)=FALSE) WHERE "
        "CODE='300-C0001';\n",
        receivable);
  }

  // One change of the accountant's on the documents of `number`, as an
  // isql script; empty when the bill has nothing it applies to.
  std::string accountant_change(const std::string& number, int serial) {
    const std::string bill_receivable = fmt::format("FROM AR_IV WHERE DOCNO='{}' AND CODE='300-C0001'", number);
    const std::string receivable = one("SELECT DOCKEY " + bill_receivable);
    const std::string group = one("SELECT GLTRANSID " + bill_receivable);
    const std::string payment = one(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", number));
    const int key = 890000 + serial * 10;
    switch (pick(11)) {
      case 0:  // a payment renumbered
        if (payment.empty()) return "";
        return fmt::format("UPDATE AR_PM SET DOCNO='OR-{}' WHERE DOCKEY={};", key, payment);
      case 1:  // a cash book renumbered, with its lines
        return fmt::format("UPDATE GL_TRANS SET REF1='CB-{0}' WHERE REF1='{1}' AND FROMDOCTYPE='OR';\n"
                           "UPDATE GL_CB SET DOCNO='CB-{0}' WHERE DOCNO='{1}';",
                           key, number);
      case 2:  // the payment's knock-off taken off
        if (payment.empty() || receivable.empty()) return "";
        return fmt::format(
            "UPDATE AR_IV SET PAYMENTAMT=PAYMENTAMT-(SELECT COALESCE(SUM(KOAMT),0) FROM AR_KNOCKOFF WHERE "
            "FROMDOCTYPE='PM' AND FROMDOCKEY={0}) WHERE DOCKEY={1};\n"
            "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+(SELECT COALESCE(SUM(KOAMT),0) FROM AR_KNOCKOFF WHERE "
            "FROMDOCTYPE='PM' AND FROMDOCKEY={0}) WHERE CODE='300-C0001';\n"
            "DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0};",
            payment, receivable);
      case 3:  // another customer's invoice under the number, with its group
        return fmt::format(
            "INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) VALUES "
            "({0}, '{1}', 'M001', {0}, 40, FALSE, 0, 0);\n"
            "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
            "DR, CR) VALUES ({0}, FALSE, FALSE, {0}, '{1}', 'IV', {0}, 'M', 'M001', 40, 0);\n"
            "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
            "DR, CR) VALUES ({2}, FALSE, FALSE, {0}, '{1}', 'IV', {0}, 'S', '500-000', 0, 40);\n"
            "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+40 WHERE CODE='M001';",
            key, number, key + 1);
      case 4:  // the receivable cancelled, its ledger lines removed
        if (receivable.empty()) return "";
        return open_amount_taken_back(receivable) +
               fmt::format(
                   "UPDATE AR_IV SET CANCELLED=TRUE, STATUS=-10 WHERE DOCKEY={0};\nDELETE FROM GL_TRANS WHERE GLTRANSID={1};",
                   receivable, group);
      case 5:  // the receivable deleted as the product does
        if (receivable.empty()) return "";
        return open_amount_taken_back(receivable) +
               fmt::format(
                   "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0};\nDELETE FROM GL_TRANS WHERE GLTRANSID={1};\n"
                   "DELETE FROM AR_IV WHERE DOCKEY={0};",
                   receivable, group);
      case 7:  // the receivable moved to another customer, with its debtor line
        if (receivable.empty()) return "";
        return open_amount_taken_back(receivable) +
               fmt::format(
                   "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+(SELECT COALESCE(SUM(V.DOCAMT),0)"
                   "-COALESCE(SUM(V.PAYMENTAMT),0) FROM AR_IV V WHERE V.DOCKEY={0} AND "
                   "COALESCE(V.CANCELLED,FALSE)=FALSE) WHERE CODE='M001';\n"
                   "UPDATE GL_TRANS SET CODE='M001' WHERE GLTRANSID={1} AND CODE='300-C0001';\n"
                   "UPDATE AR_IV SET CODE='M001' WHERE DOCKEY={0};",
                   receivable, group);
      case 8:  // another customer's receipt of 5.00 knocked off against the bill
        if (receivable.empty()) return "";
        return fmt::format(
            "INSERT INTO AR_PM (DOCKEY, DOCNO, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS) VALUES ({0}, "
            "'OR-{0}', 'M001', 'CASH', {0}, 5, FALSE, 0);\n"
            "INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES ({0}, 'OR-{0}', 'OR', {0}, "
            "5, 'PM');\n"
            "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
            "DR, CR) VALUES ({0}, FALSE, FALSE, {0}, 'OR-{0}', 'OR', {0}, 'M', '320-000', 5, 0);\n"
            "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
            "DR, CR) VALUES ({2}, FALSE, FALSE, {0}, 'OR-{0}', 'OR', {0}, 'S', 'M001', 0, 5);\n"
            "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT) VALUES "
            "({0}, 'PM', 'IV', {0}, {1}, 5, 5);\n"
            "UPDATE AR_IV SET PAYMENTAMT=COALESCE(PAYMENTAMT,0)+5 WHERE DOCKEY={1};\n"
            "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-5 WHERE CODE='300-C0001';",
            key, receivable, key + 1);
      case 9:  // the receivable re-saved under a new ledger group
        if (receivable.empty()) return "";
        return fmt::format("UPDATE GL_TRANS SET GLTRANSID={0} WHERE GLTRANSID={1};\n"
                           "UPDATE AR_IV SET GLTRANSID={0} WHERE DOCKEY={2};",
                           key, group, receivable);
      case 10:  // 1.00 more on the receivable and on its debtor and sales lines
        if (receivable.empty()) return "";
        return fmt::format(
            "UPDATE AR_IV SET DOCAMT=DOCAMT+1 WHERE DOCKEY={0} AND COALESCE(CANCELLED,FALSE)=FALSE;\n"
            "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+(SELECT COUNT(*) FROM AR_IV WHERE DOCKEY={0} AND "
            "COALESCE(CANCELLED,FALSE)=FALSE) WHERE CODE='300-C0001';\n"
            "UPDATE GL_TRANS SET DR=DR+1, LOCALDR=COALESCE(LOCALDR,0)+1 WHERE DOCKEY=(SELECT MIN(DOCKEY) FROM GL_TRANS "
            "WHERE GLTRANSID={1} AND CODE='300-C0001' AND DR>0);\n"
            "UPDATE GL_TRANS SET CR=CR+1, LOCALCR=COALESCE(LOCALCR,0)+1 WHERE DOCKEY=(SELECT MIN(DOCKEY) FROM GL_TRANS "
            "WHERE GLTRANSID={1} AND CR>0) AND EXISTS (SELECT 1 FROM GL_TRANS WHERE GLTRANSID={1} AND "
            "CODE='300-C0001' AND DR>0);",
            receivable, group);
      default:  // the movements deleted, the balances following
        return fmt::format(
            "UPDATE ST_ITEM I SET BALSQTY=BALSQTY-(SELECT COALESCE(SUM(QTY),0) FROM ST_TR T WHERE T.ITEMCODE=I.CODE "
            "AND T.DOCNO='{0}' AND T.DOCTYPE='CS');\nDELETE FROM ST_TR WHERE DOCNO='{0}' AND DOCTYPE='CS';",
            number);
    }
  }

  // Each broken invariant by its name and the row it names (its first
  // value): the amounts it shows move with every posting.
  std::set<std::string> violations() {
    std::set<std::string> found;
    for (const std::string& violation : testing::accounting_invariant_violations(db->settings())) {
      found.insert(violation.substr(0, violation.find(',', violation.find("): "))));
    }
    return found;
  }

  std::string trail() const { return fmt::format("{}", fmt::join(steps, "\n")); }

  // One posting step: refused with nothing changed, or posted with no new
  // broken invariant.
  void posting_step(const std::string& what, const Json& body) {
    const std::set<std::string> before_violations = violations();
    const std::string before = bill_posting::test::whole_dump(*connection);
    const auto [status, answer] = post("/post_bill", body);
    steps.push_back(
        fmt::format("{} -> {} {}", what, status, answer.value("status", answer.value("error_message", ""))));
    ++(status == 200 ? posted : refused);
    if (status != 200) {
      ASSERT_EQ(bill_posting::test::whole_dump(*connection), before) << "a refusal wrote:\n" << trail();
      return;
    }
    for (const std::string& violation : violations()) {
      ASSERT_TRUE(before_violations.contains(violation)) << violation << "\nafter:\n" << trail();
    }
  }
};

TEST_P(AccountantPlay, EveryPostingStepIsRefusedWithNothingWrittenOrKeepsTheBooksRight) {
  const std::uint64_t seed = environment_number("VONTREL_ACCOUNTANT_SEED", std::random_device{}());
  const std::uint64_t step_target = environment_number("VONTREL_ACCOUNTANT_STEPS", 0);
  const auto budget = std::chrono::seconds(environment_number("VONTREL_ACCOUNTANT_SECONDS", 50));
  random.seed(seed);
  const auto started = std::chrono::steady_clock::now();
  std::vector<Json> bills(4);
  std::uint64_t count = 0;
  while (step_target ? count < step_target : std::chrono::steady_clock::now() - started < budget) {
    ++count;
    const int which = pick(static_cast<int>(bills.size()));
    const std::string number = fmt::format("CS-P{}-{}", which, count / 40);
    if (bills[which].is_null() || bills[which]["billNo"] != number) {
      bills[which] = random_bill(number);
      posting_step(fmt::format("first post {}", number), bills[which]);
    } else if (pick(2)) {
      const std::string change = accountant_change(number, static_cast<int>(count));
      if (change.empty()) continue;
      steps.push_back(fmt::format("accountant on {}:\n{}", number, change));
      ASSERT_TRUE(db->run_isql(change + "\nCOMMIT;")) << trail();
    } else if (pick(3)) {
      Json body = random_bill(number);
      body["repost"] = true;
      bills[which] = body;
      posting_step(fmt::format("re-post {}", number), body);
    } else {
      Json body = bills[which];
      body.erase("repost");
      body["sl_cs"]["cancelled"] = true;
      posting_step(fmt::format("void {}", number), body);
    }
    if (HasFatalFailure()) break;
  }
  std::printf("accountant play: %llu steps (%d posted, %d refused), seed %llu\n",
              static_cast<unsigned long long>(count), posted, refused, static_cast<unsigned long long>(seed));
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("steps", std::to_string(count));
  if (HasFailure()) ADD_FAILURE() << "replay with VONTREL_ACCOUNTANT_SEED=" << seed;
}

INSTANTIATE_TEST_SUITE_P(Layouts, AccountantPlay,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
