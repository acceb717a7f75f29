// The accountant played at random between the counter's postings: a seeded
// generator interleaves first posts, re-posts with other lines and payments,
// kind changes between sale and refund, points earned and redeemed, and
// voids of a few bills with what the accountant does to their documents in
// the accounting product (renumbering, moving, re-saving, cancelling,
// deleting, enlarging and editing them, reconciling the receipt, settling
// the bill with another customer's receipt or the customer's own credit
// note, writing another customer's invoice or the customer's own receivable
// under its number, an adjustment into its ledger group). Now and then a
// re-post, kind change or void is held at one point of its take-back
// (before its locks, before it locks the record's cash books, between the
// closure's reads and its locks, before its commit) while one of those
// changes is saved on another connection that waits on the posting's
// locks, as the accounting product's saves do: the save commits while the
// posting is held, or once the posting gave way to it, and the step is
// judged from the books with it; or it commits after the posting answered,
// as a change after the step; or the database refuses it in its words.
// Judged by the order of events: never do both wait, a watchdog only
// ending a hang.
// The counter also sends what a counter sends: a void or re-post with the
// body from before the bill's kind changed (the sale's after it came back
// as a refund, or the reverse), and the re-post of a bill the books never
// held under whose number the accountant wrote a receivable; and now and
// then the accountant ends the posting's attachment or its running
// statements at one point of it (take_back_hooks.hpp), after which the
// posting must answer and leave no attachment on the server.
// After every posting step either the posting was refused and nothing
// changed, and the bill was one the accountant had touched since its last
// posting (or whose attachment it ended); then the refusal's claim is
// checked against the play's log of the accountant's changes (every
// document it names written or changed by the accountant, every change it
// lists in the log: refusal_claim_check.hpp), and only what its advice
// names is done (that change undone, that document deleted, unapplied or
// moved out, the bill posted under a new number, the operation sent again
// where the link or another writer was in the way), and the operation sent
// again must post. One refused again for what stood when the advice was
// given is counted and printed as advice not enough (with
// VONTREL_ACCOUNTANT_ADVICE_NOT_ENOUGH=fail it fails the run). The
// accountant also undoes every change since the bill last posted now and
// then, of its own accord. Or it answered "Posted", the bookkeeper's checks report nothing
// they did not report before the step (compared whole) and nothing of the
// bill's own number at all, the outstanding amounts and stock balances
// moved exactly with the documents, no document or ledger line the
// accountant changed the amount or date of was taken back, a void left none of the bill's
// sales, returns or receivables live, and no row changed outside what the
// bill's postings wrote, found by the keys they wrote.
//
// VONTREL_ACCOUNTANT_SEED replays a run; VONTREL_ACCOUNTANT_STEPS runs that
// many steps (the longer run), else as many as fit in
// VONTREL_ACCOUNTANT_SECONDS (50 by default, for each layout). The count and the seed are
// printed; a failure prints the shortest sequence of steps that still fails
// (VONTREL_ACCOUNTANT_SHRINK_SECONDS bounds the search, 600 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounting/bill_posting_routes/refusal_advice_scripts.hpp"
#include "accounting/bill_posting_routes/refusal_claim_check.hpp"
#include "accounting/bill_posting_routes/refusal_claims.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting/bill_posting_routes/waiting_save.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::ledger_pair;

std::uint64_t environment_number(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

// One step of the play, as the generator drew it: a posting's body, or which
// change of the accountant's (its SQL is made when it is played, from the
// keys the database then holds).
struct PlayStep {
  enum class Kind { posting, accountant };
  Kind kind;
  std::string what;
  std::string number;
  Json body;
  int change = 0;
  int serial = 0;
  int bill = 0;
  // For a posting with the accountant's change saved while its take-back
  // is held at one point (an index into take_back_points), else -1.
  int point = -1;
  // For a posting whose attachment (1) or running statements (2) the
  // accountant ends while it is held at one point (an index into
  // end_points), else 0.
  int end = 0;
  int end_point = 0;
  // The operation a refusal's advice leads to: it must post.
  bool must_post = false;
  // For the accountant's step: every change since the bill last posted
  // undone, a move of the accountant's own (1), or what a refusal names
  // done to the documents in `follow`, as its text asks (3).
  int undo = 0;
  std::vector<test::NamedDocument> follow = {};
  // For the operation sent again: how often its advice was followed again
  // where it was not enough (a run told to go on past such advice).
  int follow_rounds = 0;
};

// Where the accountant's save lands in a take-back.
const std::pair<const char*, bill_posting::TakeBackPoint> take_back_points[] = {
    {"before the take-back's locks", bill_posting::TakeBackPoint::before_locks},
    {"before the take-back locks the record's cash books", bill_posting::TakeBackPoint::before_cash_books_lock},
    {"between the closure's reads and its locks", bill_posting::TakeBackPoint::closure_read},
    {"before the take-back's commit", bill_posting::TakeBackPoint::before_commit},
};

// How long the play looks for the accountant's save to end or show a wait
// on the posting's locks before it takes the save as waiting: a save of a
// few rows of the play's small books ends in milliseconds unless it waits.
constexpr auto save_wait_look = std::chrono::seconds(10);

// Where the accountant ends the posting's attachment or statements.
const std::pair<const char*, bill_posting::TakeBackPoint> end_points[] = {
    {"before its take-back's locks", bill_posting::TakeBackPoint::before_locks},
    {"between the closure's reads and its locks", bill_posting::TakeBackPoint::closure_read},
    {"before its take-back removes anything", bill_posting::TakeBackPoint::before_removal},
    {"before its stock movements", bill_posting::TakeBackPoint::before_stock_movements},
    {"before its commit", bill_posting::TakeBackPoint::before_commit},
};

// The sequence shortened while it still fails: chunks of it dropped, the
// chunks halved when none can go, each candidate cut after the step where
// it fails. `failing_at` plays a sequence and answers the position of its
// failing step; `sequence` fails at its last step. Stops at `deadline`
// with the shortest found so far.
template <typename Step, typename FailingAt>
std::vector<Step> shortest_failing(std::vector<Step> sequence, FailingAt failing_at,
                                   std::chrono::steady_clock::time_point deadline) {
  std::size_t parts = 2;
  while (sequence.size() > 1 && std::chrono::steady_clock::now() < deadline) {
    const std::size_t chunk = (sequence.size() + parts - 1) / parts;
    bool shortened = false;
    for (std::size_t start = 0; start < sequence.size() && std::chrono::steady_clock::now() < deadline;
         start += chunk) {
      std::vector<Step> candidate(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(start));
      candidate.insert(candidate.end(),
                       sequence.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, sequence.size())),
                       sequence.end());
      if (const std::optional<std::size_t> at = failing_at(candidate)) {
        candidate.resize(*at + 1);
        sequence = std::move(candidate);
        parts = std::max<std::size_t>(parts - 1, 2);
        shortened = true;
        break;
      }
    }
    if (!shortened) {
      if (chunk == 1) break;
      parts = std::min(sequence.size(), parts * 2);
    }
  }
  return sequence;
}

// Every table's rows by primary key (by the whole row where a table has
// none), each row as its columns' "NAME=value".
using KeyedTables = std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, std::string>>>>;

// A date or time as SQL reads it back (a date alone at midnight).
std::string column_text(const Column& column) {
  if (column.value.is_null()) return "NULL";
  if (const Timestamp* at = column.value.timestamp()) {
    if (at->hour == 0 && at->minute == 0 && at->second == 0 && at->fraction == 0)
      return fmt::format("{:04}-{:02}-{:02}", at->year, at->month, at->day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:04}", at->year, at->month, at->day, at->hour, at->minute,
                       at->second, at->fraction);
  }
  return bill_posting::column_trimmed_text(column.value);
}

std::string row_key(const Row& row, const std::vector<std::string>& key_columns) {
  std::vector<std::string> values;
  for (const Column& column : row) {
    if (key_columns.empty() || std::ranges::find(key_columns, column.name) != key_columns.end())
      values.push_back(column_text(column));
  }
  return fmt::format("{}", fmt::join(values, "|"));
}

class AccountantPlay : public test::LayoutPostingApi {
 protected:
  using Columns = std::vector<std::pair<std::string, std::string>>;
  // What the accountant changed on the books since a bill last posted, row
  // by row: what a refusal's claim is checked against, and what the
  // accountant undoes.
  using RowChange = test::LoggedRow;
  // The accountant leaves the books as it likes; what is checked is that no
  // posting step breaks what held before it.
  void TearDown() override {}
  std::mt19937_64 random;
  int posted = 0;
  int refused = 0;

  int pick(int count) { return static_cast<int>(random() % static_cast<std::uint64_t>(count)); }

  // A sale of one or two lines, paid in cash, by card, on credit or split,
  // or a refund of them in cash or to the card; now and then with points
  // earned, and some of them redeemed.
  Json random_bill(const std::string& number, bool refund) {
    const double sign = refund ? -1 : 1;
    Json lines = Json::array({bill_line("A100", sign * (1 + pick(3)), 10.45)});
    if (pick(2)) lines.push_back(bill_line("B200", sign * (1 + pick(2)), 3));
    double total = 0;
    for (const Json& line : lines) total += line["amount"].get<double>();
    total = std::round(total * 100) / 100;
    Json payments;
    switch (refund ? pick(2) : pick(4)) {
      case 0:
        payments = Json::array({bill_payment("CASH", "", total)});
        break;
      case 1:
        payments = Json::array({bill_payment("VISA", "310-001", total)});
        break;
      case 2:
        payments = Json::array({bill_payment("CREDIT TERM", "", total)});
        break;
      default:
        payments = {bill_payment("CASH", "", 10), bill_payment("VISA", "310-001", total - 10)};
        break;
    }
    Json body = bill_body(number, std::move(lines), std::move(payments));
    if (refund) body["sl_cs"]["description"] = "Close Counter 3";
    if (!refund && pick(3) == 0) {
      body["sl_pt"] = {{"points", std::round(total)}};
      if (pick(2)) {
        body["sl_cs"]["redeemedPoints"] = 1 + pick(3);
        body["sl_pt"]["redeemedPoints"] = body["sl_cs"]["redeemedPoints"];
      }
    }
    return body;
  }

  static bool is_refund(const Json& body) { return body["sl_cs"]["docamt"].get<double>() < 0; }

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

  // An invoice of 40.00 (beside a sale) or a credit note of 10.00 (beside a
  // refund) of the bill's own customer under its number, with its group.
  static std::string same_customer_receivable(const std::string& number, int key, bool refund) {
    const char* table = refund ? "AR_CN" : "AR_IV";
    const double amount = refund ? 10 : 40;
    return fmt::format("INSERT INTO {} (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS) VALUES ({}, '{}', "
                       "'300-C0001', {}, {}, FALSE, 0);\n",
                       table, key, number, key, amount) +
           ledger_pair(key, std::to_string(key), number, refund ? "CN" : "IV", std::to_string(key), amount,
                       refund ? "500-000" : "300-C0001", refund ? "300-C0001" : "500-000") +
           fmt::format("UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0){}{} WHERE CODE='300-C0001';",
                       refund ? "-" : "+", amount);
  }

  // The payment raised by 20.00 with its lines, and the 20.00 applied to a
  // new invoice of the customer's (with its own group).
  static std::string enlarged_payment(const std::string& payment, int key) {
    return fmt::format("INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) "
                       "VALUES ({0}, 'INV-X{0}', '300-C0001', {0}, 100, FALSE, 0, 20);\n",
                       key) +
           ledger_pair(key, std::to_string(key), fmt::format("INV-X{}", key), "IV", std::to_string(key), 100,
                       "300-C0001", "500-000") +
           fmt::format(
               "UPDATE GL_TRANS SET DR=DR+20 WHERE DR>0 AND GLTRANSID=(SELECT GLTRANSID FROM AR_PM WHERE "
               "DOCKEY={1}) AND REF1=(SELECT DOCNO FROM AR_PM WHERE DOCKEY={1});\n"
               "UPDATE GL_TRANS SET CR=CR+20 WHERE CR>0 AND GLTRANSID=(SELECT GLTRANSID FROM AR_PM WHERE "
               "DOCKEY={1}) AND REF1=(SELECT DOCNO FROM AR_PM WHERE DOCKEY={1});\n"
               "UPDATE AR_PM SET DOCAMT=DOCAMT+20 WHERE DOCKEY={1};\n"
               "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT) "
               "VALUES ({0}, 'PM', 'IV', {1}, {0}, 20, 20);\n"
               "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+80 WHERE CODE='300-C0001';",
               key, payment);
  }

  // One change of the accountant's on the documents of `number`, as an
  // isql script; empty when the bill has nothing it applies to.
  static constexpr int accountant_change_count = 27;
  std::string accountant_change(const std::string& number, int change, int serial) {
    const std::string bill_receivable = fmt::format("FROM AR_IV WHERE DOCNO='{}' AND CODE='300-C0001'", number);
    const std::string receivable = one("SELECT DOCKEY " + bill_receivable);
    const std::string group = one("SELECT GLTRANSID " + bill_receivable);
    const std::string payment = one(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", number));
    const std::string credit_note =
        one(fmt::format("SELECT DOCKEY FROM AR_CN WHERE DOCNO='{}' AND CODE='300-C0001'", number));
    const int key = 890000 + serial * 10;
    switch (change) {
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
      case 11:  // the bill's credit note renumbered
        if (credit_note.empty()) return "";
        return fmt::format("UPDATE AR_CN SET DOCNO='CN-{}' WHERE DOCKEY={};", key, credit_note);
      case 12:  // a credit note of 5.00 of the customer knocked off against the bill
        if (receivable.empty()) return "";
        return fmt::format(
            "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS) VALUES ({0}, 'CN-{0}', "
            "'300-C0001', {0}, 5, FALSE, 0);\n"
            "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
            "DR, CR) VALUES ({0}, FALSE, FALSE, {0}, 'CN-{0}', 'CN', {0}, 'M', '300-C0001', 0, 5);\n"
            "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
            "DR, CR) VALUES ({2}, FALSE, FALSE, {0}, 'CN-{0}', 'CN', {0}, 'S', '500-000', 5, 0);\n"
            "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT) VALUES "
            "({0}, 'CN', 'IV', {0}, {1}, 5, 5);\n"
            "UPDATE AR_IV SET PAYMENTAMT=COALESCE(PAYMENTAMT,0)+5 WHERE DOCKEY={1};\n"
            "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-5 WHERE CODE='300-C0001';",
            key, receivable, key + 1);
      case 13:  // another customer's credit note under the bill's second number, with its group
        return fmt::format(
            "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS) VALUES ({0}, '{1}-2', "
            "'M001', {0}, 40, FALSE, 0);\n"
            "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
            "DR, CR) VALUES ({0}, FALSE, FALSE, {0}, '{1}-2', 'CN', {0}, 'M', 'M001', 0, 40);\n"
            "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
            "DR, CR) VALUES ({2}, FALSE, FALSE, {0}, '{1}-2', 'CN', {0}, 'S', '500-000', 40, 0);\n"
            "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)-40 WHERE CODE='M001';",
            key, number, key + 1);
      case 14:  // a receivable of the bill's own customer under the number, with its group
        return same_customer_receivable(number, key, !credit_note.empty());
      case 15:  // the payment raised by 20.00, the extra applied to another invoice of the customer
        if (payment.empty()) return "";
        return enlarged_payment(payment, key);
      case 16:  // the payment re-saved under a new ledger group, with its cash book and lines
        if (payment.empty()) return "";
        return fmt::format("UPDATE GL_TRANS SET GLTRANSID={0} WHERE REF1='{1}' AND GLTRANSID=(SELECT GLTRANSID FROM "
                           "AR_PM WHERE DOCKEY={2});\nUPDATE GL_CB SET GLTRANSID={0} WHERE DOCNO='{1}';\n"
                           "UPDATE AR_PM SET GLTRANSID={0} WHERE DOCKEY={2};",
                           key, number, payment);
      case 17:  // an adjustment line pair added to the receivable's group
        if (group.empty()) return "";
        return ledger_pair(key, group, fmt::format("ADJ-{}", key), "JE", "0", 5);
      case 18:  // the receipt bank reconciled, its number kept
        if (payment.empty()) return "";
        return fmt::format("UPDATE GL_TRANS SET RECONDATE='2024-06-30' WHERE FROMDOCTYPE='OR' AND TABLETYPE='M' AND "
                           "GLTRANSID=(SELECT GLTRANSID FROM AR_PM WHERE DOCKEY={});",
                           payment);
      case 19:  // the receipt renumbered (payment, cash book, lines), then reconciled
        if (payment.empty()) return "";
        return fmt::format(
            "UPDATE GL_TRANS SET REF1='OR-{0}', RECONDATE=CASE WHEN TABLETYPE='M' THEN DATE '2024-06-30' END WHERE "
            "REF1='{1}' AND FROMDOCTYPE='OR' AND GLTRANSID=(SELECT GLTRANSID FROM AR_PM WHERE DOCKEY={2});\n"
            "UPDATE GL_CB SET DOCNO='OR-{0}' WHERE DOCNO='{1}';\nUPDATE AR_PM SET DOCNO='OR-{0}' WHERE DOCKEY={2};",
            key, number, payment);
      case 20:  // the amount of the bill's first cash book changed alone
        return fmt::format("UPDATE GL_CB SET DOCAMT=DOCAMT+1 WHERE DOCNO='{}';", number);
      case 21:  // the receivable renumbered with its ledger lines
        if (receivable.empty()) return "";
        return fmt::format("UPDATE GL_TRANS SET REF1='INV-{0}' WHERE GLTRANSID={1} AND REF1='{2}';\n"
                           "UPDATE AR_IV SET DOCNO='INV-{0}' WHERE DOCKEY={3};",
                           key, group, number, receivable);
      case 22:  // the whole sale renumbered: sale, receivable, receipts, cash books and their lines
        if (receivable.empty()) return "";
        return fmt::format(
            "UPDATE GL_TRANS SET REF1='INV-{0}' WHERE GLTRANSID={1} AND REF1='{2}';\n"
            "UPDATE AR_IV SET DOCNO='INV-{0}' WHERE DOCKEY={3};\nUPDATE SL_CS SET DOCNO='INV-{0}' WHERE DOCNO='{2}';\n"
            "UPDATE GL_TRANS SET REF1='OR-{0}' WHERE GLTRANSID={1}+1 AND REF1='{2}';\n"
            "UPDATE AR_PM SET DOCNO='OR-{0}' WHERE DOCNO='{2}' AND GLTRANSID={1}+1;\n"
            "UPDATE GL_CB SET DOCNO='OR-{0}' WHERE DOCNO='{2}' AND GLTRANSID={1}+1;",
            key, group, number, receivable);
      case 23:  // the number changed in case only, on every document under it
        return fmt::format(
            "UPDATE SL_CS SET DOCNO=LOWER(DOCNO) WHERE DOCNO='{0}';\nUPDATE SL_CN SET DOCNO=LOWER(DOCNO) WHERE "
            "DOCNO='{0}';\nUPDATE AR_IV SET DOCNO=LOWER(DOCNO) WHERE DOCNO='{0}' AND CODE='300-C0001';\n"
            "UPDATE AR_CN SET DOCNO=LOWER(DOCNO) WHERE DOCNO='{0}' AND CODE='300-C0001';\n"
            "UPDATE GL_TRANS SET REF1=LOWER(REF1) WHERE REF1='{0}';",
            number);
      case 24:  // the receivable's ledger group moved to the next month
        if (group.empty()) return "";
        return fmt::format("UPDATE GL_TRANS SET DOCDATE=DATEADD(1 MONTH TO DOCDATE) WHERE GLTRANSID={};", group);
      case 25:  // the sale's header deleted with its lines, its movements left
        return fmt::format("DELETE FROM SL_CS WHERE DOCNO='{}';", number);
      case 26:  // the payment's knock-off lowered by 1.00, the receivable and the outstanding following
        if (payment.empty() || receivable.empty()) return "";
        return fmt::format(
            "UPDATE AR_KNOCKOFF SET KOAMT=KOAMT-1, LOCALKOAMT=LOCALKOAMT-1 WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0} "
            "AND TODOCTYPE='IV' AND TODOCKEY={1} AND KOAMT>=1;\n"
            "UPDATE AR_IV SET PAYMENTAMT=PAYMENTAMT-1 WHERE DOCKEY={1} AND EXISTS(SELECT 1 FROM AR_KNOCKOFF WHERE "
            "FROMDOCTYPE='PM' AND FROMDOCKEY={0} AND TODOCKEY={1});\n"
            "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+1 WHERE CODE='300-C0001' AND EXISTS(SELECT 1 FROM "
            "AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0} AND TODOCKEY={1});",
            payment, receivable);
      default:  // the movements deleted, the balances following
        return fmt::format(
            "UPDATE ST_ITEM I SET BALSQTY=BALSQTY-(SELECT COALESCE(SUM(QTY),0) FROM ST_TR T WHERE T.ITEMCODE=I.CODE "
            "AND T.DOCNO='{0}' AND T.DOCTYPE='CS');\nDELETE FROM ST_TR WHERE DOCNO='{0}' AND DOCTYPE='CS';",
            number);
    }
  }

  // Every user table of the database and its primary key's columns.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& user_tables() {
    if (!tables_read.empty()) return tables_read;
    auto tables = connection->query(
        "SELECT TRIM(R.RDB$RELATION_NAME), TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATIONS R LEFT JOIN "
        "RDB$RELATION_CONSTRAINTS C ON C.RDB$RELATION_NAME=R.RDB$RELATION_NAME AND C.RDB$CONSTRAINT_TYPE='PRIMARY KEY' "
        "LEFT JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME=C.RDB$INDEX_NAME WHERE COALESCE(R.RDB$SYSTEM_FLAG,0)=0 AND "
        "R.RDB$VIEW_BLR IS NULL ORDER BY 1, S.RDB$FIELD_POSITION");
    EXPECT_TRUE(tables) << tables.error().message;
    if (!tables) return tables_read;
    for (const Row& row : *tables) {
      const std::string table = column_text(row[0]);
      if (tables_read.empty() || tables_read.back().first != table) tables_read.push_back({table, {}});
      if (!row[1].value.is_null()) tables_read.back().second.push_back(column_text(row[1]));
    }
    return tables_read;
  }

  // The books as the last read found them, kept until anything writes to
  // the database: the books after one step are the books before the next,
  // and reading them again took about half of a long run's time. Every
  // write (a posting, the accountant's script or save, a fresh database)
  // moves `books_version` on as it starts and as it ends, and nothing read
  // while one runs is kept.
  std::atomic<std::uint64_t> books_version{0};
  std::atomic<int> books_writes{0};
  struct BooksWrite {
    explicit BooksWrite(AccountantPlay& play) : play(play) {
      ++play.books_writes;
      ++play.books_version;
    }
    ~BooksWrite() {
      ++play.books_version;
      --play.books_writes;
    }
    BooksWrite(const BooksWrite&) = delete;
    BooksWrite& operator=(const BooksWrite&) = delete;
    AccountantPlay& play;
  };
  template <typename Value, typename Read>
  Value books_read_once(std::optional<std::pair<std::uint64_t, Value>>& kept, Read read) {
    const std::uint64_t version = books_version.load();
    const bool still = books_writes.load() == 0;
    if (still && kept && kept->first == version) return kept->second;
    Value value = read();
    if (still && books_writes.load() == 0 && books_version.load() == version) kept.emplace(version, value);
    return value;
  }
  std::optional<std::pair<std::uint64_t, KeyedTables>> kept_tables;
  std::optional<std::pair<std::uint64_t, std::set<std::string>>> kept_violations;
  std::optional<std::pair<std::uint64_t, std::string>> kept_gaps;

  // A posting through the program's routes, a write to the books.
  std::pair<int, Json> post(std::string_view path, const Json& body) {
    const BooksWrite writing(*this);
    return test::LayoutPostingApi::post(path, body);
  }

  KeyedTables keyed_tables() {
    return books_read_once(kept_tables, [this] { return keyed_tables_read(); });
  }

  KeyedTables keyed_tables_read() {
    KeyedTables keyed;
    for (const auto& [table, key_columns] : user_tables()) {
      auto rows = connection->query("SELECT * FROM " + table);
      EXPECT_TRUE(rows) << table << ": " << rows.error().message;
      if (!rows) continue;
      auto& by_key = keyed[table];
      for (const Row& row : *rows) {
        auto& columns = by_key[row_key(row, key_columns)];
        for (const Column& column : row) columns.emplace_back(column.name, column_text(column));
      }
    }
    return keyed;
  }

  // Per customer its outstanding amount less what its receivables leave
  // open, per item its balance less its movements, in the database's exact
  // arithmetic: a posting adjusts the balances with its documents, so it
  // changes neither gap, whatever the accountant left there before.
  std::string balance_gaps() {
    return books_read_once(kept_gaps, [this] { return balance_gaps_read(); });
  }

  std::string balance_gaps_read() {
    return rows(
        "SELECT C.CODE, COALESCE(C.OUTSTANDING,0)-("
        "(SELECT COALESCE(SUM(V.DOCAMT),0) FROM AR_IV V WHERE V.CODE=C.CODE AND COALESCE(V.CANCELLED,FALSE)=FALSE) "
        "-(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_IV V ON V.DOCKEY=K.TODOCKEY "
        "WHERE K.TODOCTYPE='IV' AND V.CODE=C.CODE AND COALESCE(V.CANCELLED,FALSE)=FALSE) "
        "-(SELECT COALESCE(SUM(N.DOCAMT),0) FROM AR_CN N WHERE N.CODE=C.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE) "
        "+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_CN N ON N.DOCKEY=K.FROMDOCKEY "
        "WHERE K.FROMDOCTYPE='CN' AND N.CODE=C.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE) "
        "+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_CN N ON N.DOCKEY=K.TODOCKEY "
        "WHERE K.TODOCTYPE='CN' AND N.CODE=C.CODE AND COALESCE(N.CANCELLED,FALSE)=FALSE)) FROM AR_CUSTOMER C "
        "UNION ALL SELECT I.CODE, COALESCE(I.BALSQTY,0)-(SELECT COALESCE(SUM(T.QTY),0) FROM ST_TR T WHERE "
        "T.ITEMCODE=I.CODE) FROM ST_ITEM I ORDER BY 1");
  }

  // The tables whose rows a posting only adjusts or adds to, never as a
  // bill's own document.
  static bool shared_table(const std::string& table) {
    static const std::set<std::string> shared = {"AR_CUSTOMER", "ST_ITEM", "GL_ACC", "ST_TR_CALC"};
    return shared.contains(table);
  }

  // After a posting answered "Posted": the bill's closure is what it kept of
  // the closure before and the rows it added, each as it was written.
  // Whether it wrote the bill anew (a void of a bill voided already, or a
  // refresh, adds nothing and leaves what the accountant did in place).
  bool closure_record(const std::string& bill, const KeyedTables& before, const KeyedTables& after) {
    bool wrote = false;
    std::map<std::string, Columns>& closure = written[bill];
    std::map<std::string, Columns> kept;
    for (const auto& [table, after_rows] : after) {
      if (shared_table(table)) continue;
      const auto before_table = before.find(table);
      for (const auto& [key, columns] : after_rows) {
        const std::string id = table + "|" + key;
        const bool added = before_table == before.end() || !before_table->second.contains(key);
        if (added || closure.contains(id)) kept.emplace(id, columns);
        wrote = wrote || added;
      }
    }
    closure = std::move(kept);
    return wrote;
  }

  // A row of the closure the step deleted although the accountant had
  // changed what it means to the books since it was written (its amounts,
  // accounts and customer, its cancelled flag and status unless the
  // step voids the bill, the number of a sale or receivable): the posting
  // took for its own what it no longer is. A payment or cash book
  // renumbered, or a row re-saved under a new group, is still the
  // posting's. The dates of the bill's documents and ledger lines count as
  // their amounts do.
  std::optional<std::string> changed_document_taken(const std::string& bill, const KeyedTables& after, bool voiding) {
    static const std::set<std::string> meaning = {"DOCAMT",  "DR",     "CR",   "LOCALDR",
                                                  "LOCALCR", "AMOUNT", "CODE", "ACCOUNT"};
    static const std::set<std::string> flags = {"CANCELLED", "STATUS"};
    static const std::set<std::string> numbered = {"SL_CS", "SL_CN", "AR_IV", "AR_CN"};
    static const std::set<std::string> dates = {"DOCDATE", "POSTDATE"};
    static const std::set<std::string> dated = {"SL_CS", "SL_CN", "AR_IV", "AR_CN",
                                                "AR_PM", "AR_CF", "GL_CB", "GL_TRANS"};
    for (const auto& [id, columns] : written[bill]) {
      const std::string table = id.substr(0, id.find('|'));
      const auto judged = [&](const std::string& column) {
        return meaning.contains(column) || (!voiding && flags.contains(column)) ||
               (column == "DOCNO" && numbered.contains(table)) || (dates.contains(column) && dated.contains(table));
      };
      const auto after_table = after.find(table);
      if (after_table != after.end() && after_table->second.contains(id.substr(id.find('|') + 1))) continue;
      const auto now = last_tables.find(table);
      if (now == last_tables.end()) continue;
      const auto was = now->second.find(id.substr(id.find('|') + 1));
      if (was == now->second.end()) continue;
      for (std::size_t column = 0; column < columns.size() && column < was->second.size(); ++column) {
        if (judged(columns[column].first) && columns[column] != was->second[column]) {
          return fmt::format("{} was taken back although its {} changed from {} to {} since it was posted", id,
                             columns[column].first, columns[column].second, was->second[column].second);
        }
      }
    }
    return std::nullopt;
  }

  // A re-post or kind change that wrote the bill anew takes back every
  // document of its earlier posting: one still there, under whatever
  // number, stands beside the new set and bills the customer twice.
  std::optional<std::string> earlier_set_kept_beside(const PlayStep& step, const KeyedTables& after) {
    static const std::set<std::string> documents = {"SL_CS", "SL_CN", "AR_IV", "AR_CN", "AR_PM", "AR_CF", "GL_CB"};
    if (!step.body.value("repost", false) || step.body["sl_cs"].value("cancelled", false)) return std::nullopt;
    for (const auto& [id, columns] : written[step.number]) {
      const std::string table = id.substr(0, id.find('|'));
      if (!documents.contains(table)) continue;
      const auto after_table = after.find(table);
      if (after_table == after.end() || !after_table->second.contains(id.substr(id.find('|') + 1))) continue;
      const auto before_table = last_tables.find(table);
      if (before_table == last_tables.end() || !before_table->second.contains(id.substr(id.find('|') + 1))) continue;
      return fmt::format("{} of the earlier posting was kept beside the re-posted documents", id);
    }
    return std::nullopt;
  }

  // What changed outside `closure` but the balances, outstanding amounts
  // and points a posting adjusts and the rows of the tables it only adds
  // to (its stock recalculation marks and the customer's debtor account).
  // With `posted` false (a refusal), every change counts.
  static std::vector<std::string> changed_outside(const KeyedTables& before, const KeyedTables& after,
                                                  const std::set<std::string>& closure, bool posted) {
    static const std::set<std::string> posting_adjusted = {"AR_CUSTOMER.OUTSTANDING", "ST_ITEM.BALSQTY"};
    static const std::set<std::string> posting_added_to = {"ST_TR_CALC", "GL_ACC"};
    static const std::set<std::string> none;
    const std::set<std::string>& adjusted = posted ? posting_adjusted : none;
    const std::set<std::string>& added_to = posted ? posting_added_to : none;
    std::vector<std::string> changes;
    for (const auto& [table, after_rows] : after) {
      const auto before_table = before.find(table);
      std::set<std::string> keys;
      for (const auto& entry : after_rows) keys.insert(entry.first);
      if (before_table != before.end())
        for (const auto& entry : before_table->second) keys.insert(entry.first);
      for (const std::string& key : keys) {
        if (closure.contains(table + "|" + key)) continue;
        const auto was = before_table == before.end() ? nullptr : &before_table->second;
        const bool existed = was && was->contains(key);
        const bool exists = after_rows.contains(key);
        if (!existed || !exists) {
          if (!existed && added_to.contains(table)) continue;
          const auto& columns = existed ? was->at(key) : after_rows.at(key);
          std::vector<std::string> values;
          for (const auto& [name, value] : columns) values.push_back(name + "=" + value);
          changes.push_back(
              fmt::format("{} {} {}: {}", table, key, existed ? "deleted" : "added", fmt::join(values, " ")));
          continue;
        }
        const auto& old_columns = was->at(key);
        const auto& new_columns = after_rows.at(key);
        for (std::size_t column = 0; column < old_columns.size() && column < new_columns.size(); ++column) {
          if (old_columns[column] == new_columns[column]) continue;
          if (adjusted.contains(table + "." + old_columns[column].first)) continue;
          changes.push_back(fmt::format("{} {} {}: {} -> {}", table, key, old_columns[column].first,
                                        old_columns[column].second, new_columns[column].second));
        }
      }
    }
    return changes;
  }

  // Each broken invariant with everything it reports, except that a check
  // of an amount against what it should be ("is not", "exceed") reports its
  // gap: a right posting moves both amounts of a row the accountant left
  // wrong, and keeps the gap; any further break of that row changes it.
  std::set<std::string> violations() {
    return books_read_once(kept_violations, [this] { return violations_read(); });
  }

  std::set<std::string> violations_read() {
    std::set<std::string> found;
    const std::vector<std::string> reported = connection->in_transaction()
                                                  ? testing::accounting_invariant_violations(*connection)
                                                  : testing::accounting_invariant_violations(db->settings());
    for (const std::string& violation : reported) {
      const std::size_t values_at = violation.find("): ");
      const bool compared = violation.find(" is not ") < values_at || violation.find(" are not ") < values_at ||
                            violation.find(" exceed ") < values_at;
      const std::size_t last = violation.rfind(", ");
      const std::size_t before_last = last == std::string::npos || last == 0 ? std::string::npos
                                                                             : violation.rfind(", ", last - 1);
      if (!compared || values_at == std::string::npos || before_last == std::string::npos || before_last < values_at) {
        found.insert(violation);
        continue;
      }
      char* end = nullptr;
      const std::string first_text = violation.substr(before_last + 2, last - before_last - 2);
      const double first = std::strtod(first_text.c_str(), &end);
      const bool first_number = end && *end == '\0' && !first_text.empty();
      const double second = std::strtod(violation.c_str() + last + 2, &end);
      if (!first_number || !end || *end != '\0') {
        found.insert(violation);
        continue;
      }
      found.insert(fmt::format("{}, gap {:.4f}", violation.substr(0, before_last), first - second));
    }
    return found;
  }

  std::string trail() const { return fmt::format("{}", fmt::join(steps, "\n")); }

  // A void that answered "Posted" while a sale, return or receivable its
  // bill's postings wrote stands uncancelled, whichever kind the void named.
  std::optional<std::string> document_left_live(const std::string& bill, const KeyedTables& after) {
    static const std::set<std::string> documents = {"SL_CS", "SL_CN", "AR_IV", "AR_CN"};
    for (const auto& [id, columns] : written[bill]) {
      const std::string table = id.substr(0, id.find('|'));
      if (!documents.contains(table)) continue;
      const auto after_table = after.find(table);
      if (after_table == after.end()) continue;
      const auto row = after_table->second.find(id.substr(id.find('|') + 1));
      if (row == after_table->second.end()) continue;
      for (const auto& [column, value] : row->second) {
        if (column == "CANCELLED" && value != "true" && value != "1") {
          return fmt::format("the void answered \"Posted\" while {} of the bill stands uncancelled", id);
        }
      }
    }
    return std::nullopt;
  }

  // One posting step: refused with nothing changed (and never for a bill
  // the accountant left alone, but for the counter's own input), or posted
  // with no new broken invariant, the balances moved exactly with the
  // documents, and nothing changed outside the bill's own documents as its
  // postings wrote them. The failure, if any.
  // The posting step judged, then the accountant's save that waited on it
  // committed after it, if there is one.
  std::optional<std::string> posting_step(const PlayStep& step) {
    std::optional<std::string> failure = posting_step_judged(step);
    if (!pending_save) return failure;
    std::optional<std::string> saved = pending_save_commit();
    return failure ? failure : saved;
  }

  std::optional<std::string> posting_step_judged(const PlayStep& step) {
    // Only right after the refusal it follows, and its undo if it has one:
    // a shortened sequence may have lost them.
    const bool must_post = step.must_post && advice_pending == step.number && !undo_pending;
    advice_pending.clear();
    std::set<std::string> before_violations = violations();
    std::string before_gaps = balance_gaps();
    last_tables = keyed_tables();
    std::pair<int, Json> answered;
    if (step.end != 0) {
      if (auto failed = ended_posting(step, answered)) return failed;
    } else if (step.point < 0) {
      answered = post("/post_bill", step.body);
    } else if (auto failed = raced_posting(step, answered, before_violations, before_gaps)) {
      return failed;
    }
    const auto& [status, answer] = answered;
    const std::string message = answer.value("error_message", answer.value("status", ""));
    steps.push_back(fmt::format("{} -> {} {}\n  {}", step.what, status, message, step.body.dump()));
    if (counting) ++(status == 200 ? posted : refused);
    last_posted = status == 200;
    const KeyedTables after_tables = keyed_tables();
    if (status != 200) {
      const std::vector<std::string> written_rows = changed_outside(last_tables, after_tables, {}, false);
      if (!written_rows.empty()) return fmt::format("a refusal wrote:\n{}", fmt::join(written_rows, "\n"));
      // An operation whose attachment the accountant ended may be refused
      // for it, in the link's words, and is sent again.
      if (!must_post && !touched[step.number] && step.end == 0) {
        if (counting) ++untouched_refused;
        return std::string(untouched_refusal) + message;
      }
      return refusal_judged(step, message, must_post);
    }
    // A document of another customer under the bill's number is counted
    // with the bill's by the checks of one receivable a sale and of a
    // number written once: the posting leaves the accountant's document.
    const bool others_under_number =
        one(fmt::format("SELECT (SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{0}' AND CODE<>'300-C0001')+(SELECT "
                        "COUNT(*) FROM AR_CN WHERE DOCNO='{0}' AND CODE<>'300-C0001') FROM RDB$DATABASE",
                        step.number)) != "0";
    // A posting that changed nothing (a void of a bill voided already)
    // leaves what was wrong before as it was: the accountant's own
    // receivable of the bill's customer beside the voided bill is the
    // accountant's to mend, and the void's own documents are judged below.
    const bool changed_nothing = after_tables == last_tables;
    for (const std::string& violation : violations()) {
      if (!before_violations.contains(violation)) {
        // The count of those checks moves as the bill's own documents come
        // and go beside the accountant's: the bill's own alone are counted
        // instead.
        if (!others_under_number || !names_bill(violation, step.number) || !counted_under_number(violation)) {
          return violation;
        }
        if (auto own = own_documents_miscounted(step.number, after_tables)) return *own;
        continue;
      }
      if (names_bill(violation, step.number) && !others_under_number && !changed_nothing) {
        return "the posting left a broken invariant of its own bill standing: " + violation;
      }
    }
    if (const std::string gaps = balance_gaps(); gaps != before_gaps) {
      return fmt::format("the balances moved apart from the documents:\nbefore\n{}after\n{}", before_gaps, gaps);
    }
    const bool voiding = step.body["sl_cs"].value("cancelled", false);
    if (auto taken = changed_document_taken(step.number, after_tables, voiding)) return taken;
    if (auto beside = earlier_set_kept_beside(step, after_tables)) return beside;
    if (voiding) {
      if (auto live = document_left_live(step.number, after_tables)) return live;
    }
    std::set<std::string> closure;
    for (const auto& [id, columns] : written[step.number]) closure.insert(id);
    // What the accountant changed before a posting that answered "Posted"
    // is the books that posting took: undone after it only where undoing
    // the later changes was not enough. Once the bill is written anew, only
    // the changes the posting left standing whole: another customer's
    // document under the bill's number, which a posting leaves beside its
    // own and a later take-back refuses, naming it for the accountant to
    // delete; the bill stays touched while one stands.
    auto& older = changes_before_posted[step.number];
    auto& later = changes_since_posted[step.number];
    older.insert(older.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    changes_since_posted.erase(step.number);
    if (closure_record(step.number, last_tables, after_tables)) {
      std::vector<RowChange> standing = changes_standing(older, after_tables);
      touched[step.number] = !standing.empty();
      if (standing.empty()) {
        changes_before_posted.erase(step.number);
      } else {
        older = std::move(standing);
      }
    }
    for (const auto& [id, columns] : written[step.number]) closure.insert(id);
    const std::vector<std::string> changed = changed_outside(last_tables, after_tables, closure, true);
    if (changed.empty()) return std::nullopt;
    return fmt::format("rows outside the bill's documents changed:\n{}", fmt::join(changed, "\n"));
  }

  // The statements of an isql script, each ending in ";".
  static std::vector<std::string> script_statements(const std::string& script) {
    std::vector<std::string> statements;
    for (std::size_t start = 0; start < script.size();) {
      std::size_t end = script.find(";\n", start);
      if (end == std::string::npos) end = script.back() == ';' ? script.size() - 1 : script.size();
      std::string sql = script.substr(start, end - start);
      start = end + 2;
      if (sql.find_first_not_of(" \n") != std::string::npos) statements.push_back(std::move(sql));
    }
    return statements;
  }

  // Whether the save failed in the database's words about another
  // transaction's lock (a circle of waits, or a row the posting changed or
  // deleted while the save waited on it), not in its script's fault.
  static bool refused_by_the_database(const std::string& message) {
    return message.find("lock conflict") != std::string::npos || message.find("deadlock") != std::string::npos ||
           message.find("concurrent") != std::string::npos ||
           message.find("cannot update erased record") != std::string::npos;
  }

  // How the accountant's save during a take-back ended: counted, named in
  // the trail, and a committed one takes the bill for touched. The
  // failure of the accountant's script, if any.
  std::optional<std::string> race_save_ended(const PlayStep& step, const test::WaitingSave::End& end,
                                             const char* when) {
    const auto& point_name = take_back_points[step.point].first;
    steps.push_back(fmt::format("accountant on {} {} ({} {}):\n{}", step.number, point_name,
                                end.committed ? "saved" : "refused: " + end.failure, when,
                                accountant_change(step.number, step.change, step.serial)));
    if (end.committed) {
      if (counting) ++races_saved;
      touched[step.number] = true;
      return std::nullopt;
    }
    if (refused_by_the_database(end.failure)) {
      if (counting) ++races_refused;
      return std::nullopt;
    }
    script_failed = true;
    return "the accountant's script failed: " + end.failure;
  }

  // The same once the accountant's save committed: what it changed is
  // kept for the accountant to undo.
  void saved_books_read(const std::string& number, std::set<std::string>& before_violations, std::string& before_gaps) {
    const KeyedTables before = last_tables;
    books_read(before_violations, before_gaps);
    changes_add(number, before, last_tables);
  }

  // The books as the next posting step starts from them, read now.
  void books_read(std::set<std::string>& before_violations, std::string& before_gaps) {
    before_violations = violations();
    before_gaps = balance_gaps();
    last_tables = keyed_tables();
  }

  // The attachments on the server but the test's own connection's and
  // `monitor`'s, and the server's own.
  // The monitoring tables hold still for a transaction: each look is one.
  std::string other_attachments(Connection& monitor) {
    auto look = Transaction::begin(monitor, test::fresh_read_committed(true));
    if (!look) return "";
    const std::string listed = bill_posting::test::dump_rows(
        monitor, fmt::format("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID NOT IN ({}, "
                             "CURRENT_CONNECTION) AND MON$SYSTEM_FLAG=0",
                             own_attachment));
    (void)look->rollback(false);
    std::vector<std::string> ids;
    for (std::size_t start = 0; start < listed.size();) {
      const std::size_t end = std::min(listed.find('\n', start), listed.size());
      if (end > start) ids.push_back(listed.substr(start, end - start));
      start = end + 1;
    }
    return fmt::format("{}", fmt::join(ids, ", "));
  }

  // A statement of the test's own on `monitor`, in a transaction of its own.
  static void monitor_execute(Connection& monitor, const std::string& sql) {
    auto transaction = Transaction::begin(monitor, test::fresh_read_committed(true));
    if (!transaction) return;
    (void)monitor.execute(sql);
    (void)transaction->commit(false);
  }

  // The posting of `step` held at its point while the accountant ends its
  // attachment (DELETE FROM MON$ATTACHMENTS), or, once it goes on, every
  // statement the attachment runs (DELETE FROM MON$STATEMENTS) until the
  // posting answers. Then no attachment of the posting stays on the
  // server. The failure, if any: the posting never answering, or an
  // attachment left.
  std::optional<std::string> ended_posting(const PlayStep& step, std::pair<int, Json>& answer) {
    const BooksWrite writing(*this);
    Connection monitor = connect();
    own_attachment = test::attachment_id(*connection);
    auto hold = std::make_shared<test::TakeBackHold>(end_points[step.end_point].second, step.number);
    auto posting = std::make_shared<std::future<std::pair<int, Json>>>(
        std::async(std::launch::async, [this, body = step.body] { return post("/post_bill", body); }));
    if (!hold->reached_before(*posting)) {
      if (counting) ++ends_unreached;
      hold->release();
      answer = posting->get();
      return std::nullopt;
    }
    const std::string posting_attachment = other_attachments(monitor);
    if (step.end == 1 && !posting_attachment.empty()) {
      monitor_execute(monitor,
                      fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID IN ({})", posting_attachment));
    }
    hold->release();
    const auto until = std::chrono::steady_clock::now() + end_watchdog;
    while (posting->wait_for(std::chrono::milliseconds(step.end == 2 ? 1 : 20)) != std::future_status::ready) {
      if (step.end == 2 && !posting_attachment.empty()) {
        monitor_execute(monitor,
                        fmt::format("DELETE FROM MON$STATEMENTS WHERE MON$STATE=1 AND MON$ATTACHMENT_ID IN ({})",
                                    posting_attachment));
      }
      if (std::chrono::steady_clock::now() > until) {
        // The posting's thread waits on: what it holds is kept alive past
        // the test rather than waited for.
        static std::vector<std::shared_ptr<void>> left_waiting;
        left_waiting.push_back(posting);
        left_waiting.push_back(hold);
        return fmt::format("the posting did not answer within {} s once the accountant ended its {}",
                           end_watchdog.count(), step.end == 1 ? "attachment" : "statements");
      }
    }
    answer = posting->get();
    if (counting) ++ends_played;
    for (const auto left_until = std::chrono::steady_clock::now() + end_watchdog;;) {
      const std::string left = other_attachments(monitor);
      if (left.empty()) break;
      if (std::chrono::steady_clock::now() > left_until) {
        return fmt::format("attachments {} were left on the server after the posting answered", left);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // The refusal's claim checked against the play's log before its advice
  // is followed: a claim the log does not bear out fails the step with the
  // text. An operation refused again once the advice was followed fails
  // too, unless what stands in its way now is only what the accountant
  // changed after it took the advice (a save that waited on the refused
  // posting, committed after it was judged).
  std::optional<std::string> refusal_judged(const PlayStep& step, const std::string& answered, bool must_post) {
    const test::ClaimBooks books = claim_books(step);
    const std::string message = planting_live_refund ? planted_advice(step, books).value_or(answered) : answered;
    const test::RefusalClaim claim = test::refusal_claim_read(message);
    if (counting) ++claims_checked;
    if (auto unfounded = test::claim_unfounded(claim, books, message)) {
      return fmt::format("{}{}:\n  {}", claim_unfounded_text, *unfounded, message);
    }
    PlayStep followed = step;
    if (must_post && !named_since_advice(claim, books)) {
      // Not enough: what stands in the way now stood when the last refusal
      // was given. Counted, printed and followed again, a few times, unless
      // the run is told to fail on it.
      if (advice_not_enough_fails || step.follow_rounds >= 3) return std::string(advice_refused) + message;
      if (counting) ++advice_not_enough;
      if (advice_not_enough_texts.size() < 50) advice_not_enough_texts.push_back(step.what + ":\n  " + message);
      ++followed.follow_rounds;
    }
    advice_follow(followed, claim);
    return std::nullopt;
  }

  // The fault planted in the program's words: advice to delete the bill's
  // live refund, its cash book and knock-offs, as if they no longer stood
  // with its documents, while its return and receivable stand untouched.
  std::optional<std::string> planted_advice(const PlayStep& step, const test::ClaimBooks& books) {
    if (test::bill_documents_taken(books)) return std::nullopt;
    for (const auto& [id, columns] : written[step.number]) {
      if (!id.starts_with("AR_CF|")) continue;
      ++advice_planted;
      return fmt::format(
          "/post_bill direct handler failed: This Doc: {0}: the refund CF {1} of this bill no longer stand with its "
          "documents in Ardeno-Account (no longer under its numbers or in its ledger groups, or its sale and "
          "receivable are gone), and a re-post would leave them beside the documents it writes. Nothing was "
          "written; give them back their numbers or delete them in Ardeno-Account (with the sale and receivable "
          "gone, delete them), then void/repost again.",
          step.number, test::check_detail::value_of(columns, "DOCNO").value_or(""));
    }
    return std::nullopt;
  }

  // What a claim is checked against: the accountant's changes to the bill
  // that stand, the bill's rows as its postings wrote them, and what the
  // step did beside the posting.
  test::ClaimBooks claim_books(const PlayStep& step) {
    test::ClaimBooks books;
    books.bill = step.number;
    for (auto* changes : {&changes_before_posted, &changes_since_posted}) {
      if (const auto found = changes->find(step.number); found != changes->end())
        for (const RowChange& row : found->second) books.log.push_back(&row);
    }
    books.live = written[step.number];
    books.key_of = [this](const std::string& table, const Columns& row) { return columns_key(table, row); };
    books.attachment_ended = step.end != 0;
    books.saved_beside = step.point >= 0;
    return books;
  }

  // Whether each document the claim names was changed by the accountant
  // after the play took the last advice.
  bool named_since_advice(const test::RefusalClaim& claim, const test::ClaimBooks& books) const {
    if (claim.advice != test::RefusalAdvice::accountant_acts) return false;
    return std::ranges::all_of(claim.documents, [&](const test::NamedDocument& document) {
      if (document.action == test::NamedDocument::Action::none) return true;
      const std::set<int> changes = test::changes_of(test::logged_keys(document, books), books);
      return !changes.empty() && *changes.rbegin() > advice_mark;
    });
  }

  // A refusal's advice followed, as the counter or the accountant would,
  // doing what the text names and nothing else: a bill whose number is
  // another's posts under a new one; the operation is sent again where
  // the link or another writer was in the way; where the text asks the
  // accountant to act, the accountant does that to each document it names
  // (undoes the change to it, renumbers or deletes it, unapplies it, moves
  // it out); then the operation is sent again, and it must post. A text
  // that asks for nothing leaves the operation refused.
  void advice_follow(const PlayStep& step, const test::RefusalClaim& claim) {
    if (claim.advice == test::RefusalAdvice::none) {
      if (counting) ++refused_without_advice;
      return;
    }
    if (counting) ++advice_followed;
    advice_pending = step.number;
    undo_pending = false;
    PlayStep next = step;
    next.what = "the refusal's advice followed: " + step.what.substr(0, step.what.find(" ("));
    next.point = -1;
    next.end = 0;
    next.must_post = true;
    if (claim.advice == test::RefusalAdvice::new_number) {
      // No bill of the counter's to void there: nothing is sent again.
      if (step.body["sl_cs"].value("cancelled", false)) {
        advice_pending.clear();
        return;
      }
      next.number = fmt::format("{}-R{}", step.number, step.serial);
      next.body["billNo"] = next.number;
      next.body["sl_cs"]["docno"] = next.number;
      next.body.erase("repost");
      next.body.erase("previousPosting");
      next.bill = -1;
      next.what += " under " + next.number;
      advice_pending = next.number;
      queued.push_back(std::move(next));
      return;
    }
    if (claim.advice == test::RefusalAdvice::accountant_acts) {
      PlayStep act{PlayStep::Kind::accountant, "", step.number, {}};
      act.undo = 3;
      act.bill = step.bill;
      act.follow = claim.documents;
      queued.push_back(std::move(act));
      undo_pending = true;
    }
    queued.push_back(std::move(next));
  }

  // The checks that count every document under a number, whoever's.
  static bool counted_under_number(const std::string& violation) {
    return violation.starts_with("document number written twice") ||
           violation.starts_with("cash sale without exactly one receivable") ||
           violation.starts_with("sales return without exactly one receivable");
  }

  // The same checks on the bill's own documents under its number (those
  // its postings wrote and this step added; not the accountant's): each
  // written once, and a sale or return with its one receivable.
  std::optional<std::string> own_documents_miscounted(const std::string& number, const KeyedTables& after) {
    const auto count = [&](const std::string& table) {
      int found = 0;
      const auto rows = after.find(table);
      if (rows == after.end()) return found;
      const auto before = last_tables.find(table);
      for (const auto& [key, columns] : rows->second) {
        const bool numbered = std::ranges::any_of(
            columns, [&](const auto& column) { return column.first == "DOCNO" && column.second == number; });
        const bool bills = written[number].contains(table + "|" + key) || before == last_tables.end() ||
                           !before->second.contains(key);
        if (numbered && bills) ++found;
      }
      return found;
    };
    const int sales = count("SL_CS");
    const int returns = count("SL_CN");
    const int invoices = count("AR_IV");
    const int credits = count("AR_CN");
    if (sales > 1 || returns > 1 || invoices > 1 || credits > 1 || (sales == 1 && invoices != 1) ||
        (returns == 1 && credits != 1)) {
      return fmt::format(
          "the bill's own documents under {} are miscounted beside another customer's: {} sales, {} returns, {} "
          "receivables IV, {} receivables CN",
          number, sales, returns, invoices, credits);
    }
    return std::nullopt;
  }

  // Whether a broken invariant names the bill's number among its values.
  static bool names_bill(const std::string& violation, const std::string& number) {
    const std::size_t values = violation.find("): ");
    if (values == std::string::npos) return false;
    const std::string listed = violation.substr(values + 3) + ", ";
    return listed.starts_with(number + ", ") || listed.find(", " + number + ", ") != std::string::npos;
  }

  // The posting of `step` held at its point of the take-back while the
  // accountant saves its change on another connection, waiting on the
  // posting's locks as the accounting product does. A save whose
  // statements are all done while the posting is held commits then, and
  // the step is judged from the books with it, as if the accountant had
  // saved just before it. A save that waits on one of the posting's locks
  // goes on once the posting's transaction ends: when the posting gave way
  // to it (its next attempt waits at the gate), the save commits and the
  // posting's next attempt is judged from the books with it; when the
  // posting answered, the save commits only after the step is judged (see
  // posting_step), as a change that came after it; or the database
  // refuses the save in its words. Never do both wait: the watchdog only
  // ends a hang, which fails the step. A posting that never gets to the
  // point (nothing to take back) runs alone. The failure, if any.
  std::optional<std::string> raced_posting(const PlayStep& step, std::pair<int, Json>& answer,
                                           std::set<std::string>& before_violations, std::string& before_gaps) {
    const BooksWrite writing(*this);
    auto accountant = std::make_unique<Connection>(connect());
    Connection monitor = connect();
    test::TakeBackRaceHooks hooks(take_back_points[step.point].second, step.number);
    auto posting = std::async(std::launch::async, [this, &step] { return post("/post_bill", step.body); });
    // While the posting is held its writes and locks are not committed:
    // what the test reads meanwhile is the last committed version, waiting
    // on none of them.
    if (!hooks.reached_before(posting)) {
      if (counting) ++races_unreached;
      hooks.release();
      answer = posting.get();
      return std::nullopt;
    }
    if (auto begun = connection->begin(test::fresh_read_committed(false)); !begun) {
      hooks.release();
      answer = posting.get();
      return "the test's reads could not begin: " + begun.error().message;
    }
    const std::string change = accountant_change(step.number, step.change, step.serial);
    if (change.empty()) {
      (void)connection->commit(false);
      hooks.release();
      answer = posting.get();
      return std::nullopt;
    }
    auto save = std::make_unique<test::WaitingSave>(*accountant, script_statements(change), false, false);
    bool waits = false;
    // The database shows a wait among its monitoring figures only once the
    // waiting attachment has published them, which on a loaded machine it
    // may not do for a long while. A save still running after the look
    // is taken as waiting: the posting goes on, and the save then ends
    // with it, waits for it at the gate or commits after it, each judged
    // below, so the step is judged soundly whichever it was.
    const auto looked_until = std::chrono::steady_clock::now() + save_wait_look;
    while (!save->statements_done() && !waits && std::chrono::steady_clock::now() < looked_until) {
      waits = test::statement_has_waited(monitor, save->attachment());
      if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!save->statements_done()) waits = true;
    if (!waits) {
      save->let_commit(true);
      const test::WaitingSave::End end = save->end();
      auto failure = race_save_ended(step, end, "while the posting was held");
      if (end.committed) saved_books_read(step.number, before_violations, before_gaps);
      (void)connection->commit(false);
      hooks.release();
      answer = posting.get();
      return failure;
    }
    (void)connection->commit(false);
    if (counting) ++races_waited;
    hooks.release();
    std::optional<std::string> failure;
    const auto until = std::chrono::steady_clock::now() + test::race_watchdog;
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      const bool answered = posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      if (save->ended()) {
        failure = race_save_ended(step, save->end(), "while the posting ran");
        break;
      }
      if (save->statements_done() && hooks.at_gate()) {
        // The posting gave way: its next attempt starts from the save.
        if (counting) ++races_gave_way;
        save->let_commit(true);
        const test::WaitingSave::End end = save->end();
        failure = race_save_ended(step, end, "once the posting gave way");
        if (end.committed) saved_books_read(step.number, before_violations, before_gaps);
        break;
      }
      if (save->statements_done() && answered) {
        pending_save = std::move(save);
        pending_accountant = std::move(accountant);
        pending_step = step;
        break;
      }
      if (std::chrono::steady_clock::now() > until) {
        (void)monitor.execute(
            fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID={}", save->attachment()));
        failure = "the posting and the accountant's save waited on each other until the watchdog ended the save";
        break;
      }
    }
    hooks.gate_open();
    if (posting.wait_until(std::chrono::steady_clock::now() + test::race_watchdog) != std::future_status::ready) {
      return failure.value_or("the posting did not answer after the accountant's save ended");
    }
    answer = posting.get();
    // Read past the save's open changes while it waits to commit.
    if (pending_save) (void)connection->begin(test::fresh_read_committed(false));
    return failure;
  }

  // The save that waited on the posting, once the step is judged: committed,
  // as the accountant's change after the posting.
  std::optional<std::string> pending_save_commit() {
    if (connection->in_transaction()) (void)connection->commit(false);
    // Read past the save's writes, which wait for its commit.
    (void)connection->begin(test::fresh_read_committed(false));
    const KeyedTables before = keyed_tables();
    (void)connection->commit(false);
    std::optional<BooksWrite> writing(std::in_place, *this);
    pending_save->let_commit(true);
    const test::WaitingSave::End end = pending_save->end();
    writing.reset();
    if (end.committed) changes_add(pending_step.number, before, keyed_tables());
    auto failure = race_save_ended(pending_step, end, "after the posting answered");
    pending_save.reset();
    pending_accountant.reset();
    return failure;
  }

  // Now and then a re-post, kind change or void with one of the
  // accountant's changes saved at one point of its take-back.
  PlayStep maybe_raced(PlayStep step, std::uint64_t count) {
    if (pick(4) != 0) return step;
    step.point = pick(static_cast<int>(std::size(take_back_points)));
    step.change = pick(accountant_change_count);
    // Before the record's cash books are locked, a receipt re-saved under a
    // new group or renumbered and reconciled: the save writes the cash
    // book, then waits on the payment the take-back holds, and the
    // take-back then locks that cash book, so the two wait on each other.
    constexpr int receipt_saves[] = {16, 19};
    if (take_back_points[step.point].second == bill_posting::TakeBackPoint::before_cash_books_lock)
      step.change = receipt_saves[pick(2)];
    // Not played: a receivable of its own the accountant writes under the
    // bill's number once the take-back has read its numbers. No lock
    // reaches a row not yet written, so the posting writes its receivable
    // beside it (two under one number); played before the locks, it is
    // seen.
    constexpr int other_receivable = 3;
    constexpr int own_customers_receivable = 14;
    if (step.point > 0 && (step.change == other_receivable || step.change == own_customers_receivable)) ++step.change;
    step.serial = static_cast<int>(count);
    step.what += fmt::format(" (accountant's change {} saved {})", step.change, take_back_points[step.point].first);
    return step;
  }

  // One step of either side; the failure, if any. A script of the
  // accountant's that fails is the test's fault, told apart from a posting
  // that broke the books.
  std::optional<std::string> play(const PlayStep& step) {
    if (step.kind == PlayStep::Kind::posting) return posting_step(step);
    if (step.undo == 3) return advice_done(step);
    std::vector<RowChange>& since = changes_since_posted[step.number];
    const std::string change = step.undo ? undo_script(since)
                                         : accountant_change(step.number, step.change, step.serial);
    if (change.empty()) return std::nullopt;
    steps.push_back(fmt::format("accountant on {}{}:\n{}", step.number,
                                step.undo ? ", every change since it last posted undone" : "", change));
    const KeyedTables before = keyed_tables();
    if (auto failed = script_run(change)) return failed;
    if (step.undo) {
      rows_undone(step.number, since);
      changes_since_posted.erase(step.number);
    } else {
      touched[step.number] = true;
      changes_add(step.number, before, keyed_tables());
    }
    return std::nullopt;
  }

  // The accountant's script run in Ardeno-Account; its failure, if any.
  std::optional<std::string> script_run(const std::string& script) {
    std::optional<BooksWrite> writing(std::in_place, *this);
    auto ran = db->run_isql(script + "\nCOMMIT;");
    writing.reset();
    if (ran) return std::nullopt;
    script_failed = true;
    return "the accountant's script failed: " + ran.error().message;
  }

  // A row of the bill's that the accountant deleted is the bill's again
  // once written back as it was, though a posting meanwhile dropped it
  // from the bill's documents: the bill's next take-back takes it.
  void rows_undone(const std::string& number, const std::vector<RowChange>& rows) {
    for (const RowChange& row : rows) {
      if (row.bills && row.after.empty())
        written[number].emplace(row.table + "|" + columns_key(row.table, row.before), row.before);
    }
  }

  // What a refusal named done to each document as its text asks: the
  // accountant's changes to it undone (which deletes one the accountant
  // wrote), or, as Ardeno-Account does them, a document deleted, a
  // knock-off unapplied, a line moved out. Nothing else is touched.
  std::optional<std::string> advice_done(const PlayStep& step) {
    if (advice_pending == step.number) undo_pending = false;
    const test::ClaimBooks books = claim_books(step);
    std::set<int> undone;
    std::vector<std::string> moves;
    for (const test::NamedDocument& document : step.follow) {
      if (auto failure = named_action(step, document, books, undone, moves)) {
        script_failed = true;
        return failure;
      }
    }
    std::vector<RowChange> rows;
    for (auto* changes : {&changes_before_posted, &changes_since_posted}) {
      for (const RowChange& row : (*changes)[step.number])
        if (undone.contains(row.change)) rows.push_back(row);
    }
    std::ranges::stable_sort(rows, {}, &RowChange::change);
    if (const std::string undo = undo_script(rows); !undo.empty()) {
      steps.push_back(fmt::format("accountant on {}, the changes the refusal names undone:\n{}", step.number, undo));
      if (auto failed = script_run(undo)) return failed;
      rows_undone(step.number, rows);
      for (auto* changes : {&changes_before_posted, &changes_since_posted})
        std::erase_if((*changes)[step.number], [&](const RowChange& row) { return undone.contains(row.change); });
    }
    if (!moves.empty()) {
      const std::string script = fmt::format("{}", fmt::join(moves, "\n"));
      steps.push_back(fmt::format("accountant on {}, as the refusal asks:\n{}", step.number, script));
      const KeyedTables before = keyed_tables();
      if (auto failed = script_run(script)) return failed;
      changes_add(step.number, before, keyed_tables());
    }
    advice_mark = changes_made;
    return std::nullopt;
  }

  // One document's part of the advice: the changes to undo added to
  // `undone`, or a move of the accountant's to `moves`.
  std::optional<std::string> named_action(const PlayStep& step, const test::NamedDocument& document,
                                          const test::ClaimBooks& books, std::set<int>& undone,
                                          std::vector<std::string>& moves) {
    using Action = test::NamedDocument::Action;
    if (document.action == Action::none) return std::nullopt;
    const std::set<std::string> keys = test::logged_keys(document, books);
    const bool accountants = std::ranges::any_of(books.log, [&](const RowChange* row) {
      return row->before.empty() && keys.contains(row->table + "|" + columns_key(row->table, row->after));
    });
    const bool undoes = document.action == Action::undo ||
                        (document.action == Action::renumber_or_delete && accountants);
    if (undoes && !keys.empty()) {
      const std::set<int> changes = test::changes_of(keys, books);
      undone.insert(changes.begin(), changes.end());
      return std::nullopt;
    }
    const Columns* row = current_row(document);
    // Gone already with another document's undo or deletion.
    if (!row) return std::nullopt;
    std::optional<std::string> script = document.action == Action::move_out
                                            ? test::line_moved_out(document, 890000 + step.serial * 10 + 7)
                                        : document.action == Action::unapply
                                            ? test::knock_off_unapplied(document, *row, step.number)
                                            : test::document_deleted(document, *row);
    if (!script) {
      return fmt::format("the refusal asks the accountant to act on {} {}, which the play cannot do", document.table,
                         document.number);
    }
    moves.push_back(std::move(*script));
    return std::nullopt;
  }

  // The row of the document as the books hold it now, if they do.
  const Columns* current_row(const test::NamedDocument& document) {
    kept_rows = keyed_tables();
    const auto table = kept_rows.find(document.table);
    if (table == kept_rows.end()) return nullptr;
    for (const auto& [key, columns] : table->second) {
      if (test::check_detail::row_is(document, document.table, columns)) return &columns;
    }
    return nullptr;
  }

  // What the accountant changed on the books since a bill last posted, row
  // by row, so that the accountant can undo it as a refusal's advice asks.
  std::map<std::string, std::vector<RowChange>> changes_since_posted;
  std::map<std::string, std::vector<RowChange>> changes_before_posted;
  int changes_made = 0;

  void changes_add(const std::string& number, const KeyedTables& before, const KeyedTables& after) {
    std::vector<RowChange>& changes = changes_since_posted[number];
    const int change = ++changes_made;
    static const KeyedTables::mapped_type none;
    for (const auto& [table, after_rows] : after) {
      const auto found = before.find(table);
      const auto& before_rows = found == before.end() ? none : found->second;
      std::set<std::string> keys;
      for (const auto& entry : after_rows) keys.insert(entry.first);
      for (const auto& entry : before_rows) keys.insert(entry.first);
      for (const std::string& key : keys) {
        const auto was = before_rows.find(key);
        const auto is = after_rows.find(key);
        Columns old_row = was == before_rows.end() ? Columns{} : was->second;
        Columns new_row = is == after_rows.end() ? Columns{} : is->second;
        const bool bills = written[number].contains(table + "|" + key);
        if (old_row != new_row) changes.push_back({change, table, std::move(old_row), std::move(new_row), bills});
      }
    }
  }

  // The columns of a row that find it: its primary key's (all of them
  // where its table has none).
  Columns key_part(const std::string& table, const Columns& row) {
    std::vector<std::string> key_columns;
    for (const auto& [name, key] : user_tables()) {
      if (name == table) key_columns = key;
    }
    Columns part;
    for (const auto& column : row) {
      if (key_columns.empty() || std::ranges::find(key_columns, column.first) != key_columns.end())
        part.push_back(column);
    }
    return part;
  }

  // A row's key in `keyed_tables`, from its columns.
  std::string columns_key(const std::string& table, const Columns& row) {
    std::vector<std::string> values;
    for (const auto& [column, value] : key_part(table, row)) values.push_back(value);
    return fmt::format("{}", fmt::join(values, "|"));
  }

  // The accountant's changes that deleted nothing and every row of which
  // stands in `after` as the change left it (a balance a posting adjusts
  // aside: its undo moves it back by what the change moved it).
  std::vector<RowChange> changes_standing(const std::vector<RowChange>& changes, const KeyedTables& after) {
    std::set<int> broken;
    for (const RowChange& change : changes) {
      const Columns& row = change.after.empty() ? change.before : change.after;
      const Columns* now = nullptr;
      if (const auto table = after.find(change.table); table != after.end()) {
        const auto found = table->second.find(columns_key(change.table, row));
        if (found != table->second.end()) now = &found->second;
      }
      // A row it deleted is moot once the bill is written anew, and
      // written back it would stand beside the new documents.
      const bool stands = !change.after.empty() && now && (shared_table(change.table) || *now == change.after);
      if (!stands) broken.insert(change.change);
    }
    std::vector<RowChange> standing;
    for (const RowChange& change : changes) {
      if (!broken.contains(change.change)) standing.push_back(change);
    }
    return standing;
  }

  static std::string sql_literal(const std::string& value) {
    if (value == "NULL") return value;
    std::string quoted = "'";
    for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  }

  // The row found by its primary key's columns (by all of them where its
  // table has none).
  std::string row_found(const std::string& table, const Columns& row) {
    std::vector<std::string> terms;
    for (const auto& [column, value] : key_part(table, row)) {
      terms.push_back(value == "NULL" ? column + " IS NULL" : column + "=" + sql_literal(value));
    }
    return fmt::format("{}", fmt::join(terms, " AND "));
  }

  // The accountant's changes to the bill (those since it last posted, or
  // those before), undone in
  // Ardeno-Account: rows added deleted, rows deleted written back, rows
  // changed set back; an outstanding amount or a stock balance moved back
  // by what the change moved it, as other bills' postings have moved it
  // since.
  std::string undo_script(const std::vector<RowChange>& changes) {
    // The last change undone first.
    std::vector<std::string> statements;
    for (auto end = changes.end(); end != changes.begin();) {
      auto start = end;
      while (start != changes.begin() && std::prev(start)->change == std::prev(end)->change) --start;
      const std::vector<std::string> undone = change_undone({start, end});
      statements.insert(statements.end(), undone.begin(), undone.end());
      end = start;
    }
    return fmt::format("{}", fmt::join(statements, "\n"));
  }

  // One change of the accountant's undone.
  std::vector<std::string> change_undone(const std::vector<RowChange>& rows) {
    static const std::set<std::string> adjusted = {"AR_CUSTOMER.OUTSTANDING", "ST_ITEM.BALSQTY"};
    // Rows set back first, then the added ones deleted (a cash book's lines
    // before the cash book), then the deleted ones written back (a cash
    // book before its lines).
    std::vector<std::string> statements;
    std::vector<std::string> deletes;
    std::vector<std::string> inserts;
    for (const RowChange& change : rows) {
      if (!change.after.empty()) continue;
      std::vector<std::string> names;
      std::vector<std::string> values;
      for (const auto& [column, value] : change.before) {
        names.push_back(column);
        values.push_back(sql_literal(value));
      }
      inserts.push_back(fmt::format("INSERT INTO {} ({}) VALUES ({});", change.table, fmt::join(names, ", "),
                                    fmt::join(values, ", ")));
    }
    for (auto change = rows.rbegin(); change != rows.rend(); ++change) {
      const std::string& table = change->table;
      if (change->after.empty()) continue;
      if (change->before.empty()) {
        deletes.push_back(fmt::format("DELETE FROM {} WHERE {};", table, row_found(table, change->after)));
        continue;
      }
      std::vector<std::string> sets;
      for (std::size_t column = 0; column < change->before.size() && column < change->after.size(); ++column) {
        const auto& [name, old_value] = change->before[column];
        const std::string& new_value = change->after[column].second;
        if (old_value == new_value) continue;
        if (adjusted.contains(table + "." + name) && old_value != "NULL" && new_value != "NULL") {
          sets.push_back(fmt::format("{0}={0}-(CAST({1} AS NUMERIC(18,4))-CAST({2} AS NUMERIC(18,4)))", name,
                                     sql_literal(new_value), sql_literal(old_value)));
        } else {
          sets.push_back(name + "=" + sql_literal(old_value));
        }
      }
      statements.push_back(
          fmt::format("UPDATE {} SET {} WHERE {};", table, fmt::join(sets, ", "), row_found(table, change->after)));
    }
    statements.insert(statements.end(), deletes.begin(), deletes.end());
    statements.insert(statements.end(), inserts.begin(), inserts.end());
    return statements;
  }

  // The sequence played again on a database fresh from the fixtures: the
  // position of the step that fails, if one does.
  // Whether a shortened sequence fails as the run did. A refusal of an
  // untouched bill counts only with the same text: a shortened sequence
  // whose steps lost what the counter had posted before makes its own.
  bool same_failure(const std::string& failure) const {
    if (target_failure.starts_with(untouched_refusal)) return failure == target_failure;
    return failure.substr(0, failure.find(':')) == target_failure.substr(0, target_failure.find(':'));
  }

  std::optional<std::size_t> replay_failing_at(const std::vector<PlayStep>& sequence) {
    fresh_database();
    steps.clear();
    written.clear();
    touched.clear();
    changes_since_posted.clear();
    changes_before_posted.clear();
    advice_mark = 0;
    queued.clear();
    advice_pending.clear();
    undo_pending = false;
    script_failed = false;
    for (std::size_t position = 0; position < sequence.size(); ++position) {
      last_failure = play(sequence[position]);
      if (last_failure) {
        if (script_failed || !same_failure(*last_failure)) return std::nullopt;
        return position;
      }
    }
    return std::nullopt;
  }

  void fresh_database() {
    const BooksWrite writing(*this);
    connection.reset();
    db.reset();
    auto created = testing::FirebirdTestDatabase::create(fixtures());
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    auto connected = ardenoacc_connect(db->settings());
    ASSERT_TRUE(connected) << connected.error().message;
    connection.emplace(std::move(*connected));
    if (GetParam().extra_sql) {
      ASSERT_TRUE(db->run_isql(GetParam().extra_sql));
    }
  }

  // The next step the seeded generator gives: a first post of a bill's
  // number (a new number for each bill every 40 steps), an accountant's
  // change, a re-post with other lines and payments, or a void.
  PlayStep next_step(std::vector<Json>& bills, std::uint64_t count) {
    if (!queued.empty()) {
      PlayStep step = std::move(queued.front());
      queued.erase(queued.begin());
      step.serial = static_cast<int>(count);
      return step;
    }
    if (pick(60) == 0) {
      // A bill the books never held, the accountant's receivable under its
      // number, then the counter's re-post of it naming a posting of its
      // own.
      const std::string number = fmt::format("CS-N{}", count);
      PlayStep repost{PlayStep::Kind::posting,
                      fmt::format("re-post of {}, which the books never held", number),
                      number,
                      test::as_close_counter_repost(random_bill(number, false), 10.45),
                      0,
                      static_cast<int>(count) + 1,
                      -1};
      queued.push_back(std::move(repost));
      PlayStep receivable{PlayStep::Kind::accountant, "", number, {}, 14, static_cast<int>(count), -1};
      return receivable;
    }
    const int which = pick(static_cast<int>(bills.size()));
    const std::string number = fmt::format("CS-P{}-{}", which, count / 40);
    if (bills[which].is_null() || bills[which]["billNo"] != number) {
      bills[which] = random_bill(number, pick(5) == 0);
      earlier_kind[which] = nullptr;
      return maybe_ended({PlayStep::Kind::posting, fmt::format("first post {}", number), number, bills[which], 0,
                          static_cast<int>(count), which});
    }
    if (pick(2)) {
      PlayStep step{PlayStep::Kind::accountant, "", number, {}};
      // Now and then the accountant undoes, of its own accord, every change
      // since the bill last posted.
      step.undo = pick(12) == 0 ? 1 : 0;
      step.change = pick(accountant_change_count);
      step.serial = static_cast<int>(count);
      step.bill = which;
      return step;
    }
    if (pick(3)) {
      // The counter's re-post of a bill it changed at closing, of the same
      // kind or turning the sale into a refund or back: it names the bill
      // as posted before.
      // Now and then the counter sends the body it had before the bill's
      // kind changed: the sale's after it came back as a refund, or the
      // reverse, naming that body as the posting before.
      const bool stale = !earlier_kind[which].is_null() && pick(4) == 0;
      const Json& named = stale ? earlier_kind[which] : bills[which];
      const bool kind_change = !stale && pick(3) == 0;
      const bool refund = is_refund(named) != kind_change;
      const Json body = test::as_close_counter_repost(random_bill(number, refund), named["sl_cs"]["docamt"]);
      return maybe_ended(maybe_raced({PlayStep::Kind::posting,
                                      fmt::format("{} {}",
                                                  stale         ? "re-post with the body from before the kind change of"
                                                  : kind_change ? "kind change"
                                                                : "re-post",
                                                  number),
                                      number, body, 0, 0, which},
                                     count));
    }
    // The void sends the body last posted, or now and then the one from
    // before the bill's kind changed.
    const bool stale = !earlier_kind[which].is_null() && pick(3) == 0;
    Json body = stale ? earlier_kind[which] : bills[which];
    body.erase("repost");
    body.erase("previousPosting");
    body["sl_cs"]["cancelled"] = true;
    return maybe_ended(
        maybe_raced({PlayStep::Kind::posting,
                     fmt::format("{} {}", stale ? "void with the body from before the kind change of" : "void", number),
                     number, body, 0, 0, which},
                    count));
  }

  // The seeded play for `step_target` steps (for `budget` without one),
  // every step kept in `played`; the failure, if any.
  std::optional<std::string> played_run(std::uint64_t step_target, std::chrono::seconds budget,
                                        std::vector<PlayStep>& played) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<Json> bills(4);
    std::optional<std::string> failure;
    // A refusal's advice is followed to its end even past the count.
    while ((step_target ? played.size() < step_target : std::chrono::steady_clock::now() - started < budget) ||
           !queued.empty()) {
      played.push_back(next_step(bills, played.size() + 1));
      last_posted = false;
      failure = play(played.back());
      // The next re-post, kind change and void start from what was posted
      // last; the body from before a kind change is kept for a stale one.
      const PlayStep& last = played.back();
      if (last_posted && last.bill >= 0 && !last.body["sl_cs"].value("cancelled", false)) {
        Json& bill = bills[last.bill];
        if (!bill.is_null() && bill["billNo"] == last.body["billNo"] && is_refund(bill) != is_refund(last.body))
          earlier_kind[last.bill] = bill;
        bill = last.body;
      }
      if (failure || HasFatalFailure()) break;
      // A long run shows how fast it goes as the books grow.
      if (played.size() % 500 == 0) {
        std::printf(
            "accountant play: %zu steps in %lld s\n", played.size(),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()));
        std::fflush(stdout);
      }
    }
    return failure;
  }

  // Now and then a posting not raced whose attachment or statements the
  // accountant ends at one point of it.
  PlayStep maybe_ended(PlayStep step) {
    if (step.point >= 0 || pick(12) != 0) return step;
    step.end = 1 + pick(2);
    step.end_point = pick(static_cast<int>(std::size(end_points)));
    step.what += fmt::format(" (the accountant ends its {} {})", step.end == 1 ? "attachment" : "statements",
                             end_points[step.end_point].first);
    return step;
  }

  std::vector<std::string> steps;
  std::vector<std::pair<std::string, std::vector<std::string>>> tables_read;
  std::map<std::string, std::map<std::string, Columns>> written;
  std::map<std::string, bool> touched;
  KeyedTables last_tables;
  int untouched_refused = 0;
  int races_saved = 0;
  int races_refused = 0;
  int races_waited = 0;
  int races_gave_way = 0;
  int races_unreached = 0;
  std::unique_ptr<test::WaitingSave> pending_save;
  std::unique_ptr<Connection> pending_accountant;
  PlayStep pending_step;
  std::optional<std::string> last_failure;
  std::string target_failure;
  static constexpr std::string_view untouched_refusal = "a bill the accountant did not touch was refused: ";
  static constexpr std::string_view claim_unfounded_text = "a refusal claims what the play's log does not hold: ";
  static constexpr std::string_view advice_refused =
      "the refusal's advice was followed and the operation was refused again: ";
  // Bounded only so that a posting that never answers fails the step.
  static constexpr std::chrono::seconds end_watchdog{120};
  std::vector<PlayStep> queued;
  // The number whose refusal's advice the next posting follows, and
  // whether the accountant's undo is still to come before it.
  std::string advice_pending;
  bool undo_pending = false;
  std::vector<Json> earlier_kind = std::vector<Json>(4);
  std::int64_t own_attachment = 0;
  int advice_followed = 0;
  int claims_checked = 0;
  int refused_without_advice = 0;
  // The planted advice fault, and how often it was planted.
  bool planting_live_refund = false;
  int advice_planted = 0;
  // Advice that was not enough (the operation sent again refused for what
  // stood already) is counted and printed, and the run goes on checking
  // every claim; VONTREL_ACCOUNTANT_ADVICE_NOT_ENOUGH=fail fails the run on it.
  bool advice_not_enough_fails = false;
  int advice_not_enough = 0;
  std::vector<std::string> advice_not_enough_texts;
  // The accountant's last change when the play last followed a refusal's
  // advice: only a change after it may refuse the operation sent again.
  int advice_mark = 0;
  KeyedTables kept_rows;
  int ends_played = 0;
  int ends_unreached = 0;
  bool script_failed = false;
  bool last_posted = false;
  bool counting = true;
};

TEST(AccountantPlayShrinking, TheShortestSequenceThatStillFailsIsKept) {
  struct Case {
    const char* name;
    std::vector<int> sequence;
    std::function<bool(const std::vector<int>&)> fails;
    std::vector<int> shortest;
  };
  auto holds = [](const std::vector<int>& sequence, std::vector<int> wanted) {
    // `wanted` in its order, anywhere in the sequence.
    std::size_t found = 0;
    for (int value : sequence) found += found < wanted.size() && wanted[found] == value;
    return found == wanted.size();
  };
  auto first = [](int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), 0);
    return values;
  };
  const std::vector<Case> cases = {
      {"two steps far apart",
       first(98),
       [&](const auto& s) {
         return holds(s, {3, 97});
       },
       {3, 97}},
      {"three steps in order",
       first(61),
       [&](const auto& s) {
         return holds(s, {10, 11, 60});
       },
       {10, 11, 60}},
      {"the last step alone", first(100), [&](const auto& s) { return holds(s, {99}); }, {99}},
      {"one step", {7}, [&](const auto& s) { return holds(s, {7}); }, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failing_at = [&](const std::vector<int>& sequence) -> std::optional<std::size_t> {
      for (std::size_t end = 1; end <= sequence.size(); ++end) {
        if (c.fails(std::vector<int>(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(end))))
          return end - 1;
      }
      return std::nullopt;
    };
    EXPECT_EQ(shortest_failing(c.sequence, failing_at, std::chrono::steady_clock::now() + std::chrono::hours(1)),
              c.shortest);
  }
}

TEST_P(AccountantPlay, EveryPostingStepIsRefusedWithNothingWrittenOrKeepsTheBooksRight) {
  const std::uint64_t seed = environment_number("VONTREL_ACCOUNTANT_SEED", std::random_device{}());
  const std::uint64_t step_target = environment_number("VONTREL_ACCOUNTANT_STEPS", 0);
  const auto budget = std::chrono::seconds(environment_number("VONTREL_ACCOUNTANT_SECONDS", 50));
  random.seed(seed);
  const char* not_enough = std::getenv("VONTREL_ACCOUNTANT_ADVICE_NOT_ENOUGH");
  advice_not_enough_fails = not_enough && std::string_view(not_enough) == "fail";
  std::vector<PlayStep> played;
  std::optional<std::string> failure = played_run(step_target, budget, played);
  std::printf(
      "accountant play: %zu steps (%d posted, %d refused, %d of them of untouched bills, %d refusals' claims "
      "checked, %d refusals' advice followed, %d refusals with nothing to follow; accountant's saves during a take-back: %d saved, %d refused by the database, %d waited on its "
      "locks, %d of them the take-back gave way to, %d take-backs never got to the point; %d attachments or "
      "statements ended, %d postings never got to the point), seed %llu\n",
      played.size(), posted, refused, untouched_refused, claims_checked, advice_followed, refused_without_advice,
      races_saved, races_refused, races_waited, races_gave_way, races_unreached, ends_played, ends_unreached,
      static_cast<unsigned long long>(seed));
  if (advice_not_enough > 0) {
    std::printf("accountant play: %d refusals of an operation sent again after its advice was followed, for what "
                "stood when that advice was given:\n%s\n",
                advice_not_enough, fmt::format("{}", fmt::join(advice_not_enough_texts, "\n")).c_str());
  }
  RecordProperty("refused", std::to_string(refused));
  RecordProperty("advice_followed", std::to_string(advice_followed));
  RecordProperty("claims_checked", std::to_string(claims_checked));
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("steps", std::to_string(played.size()));
  if (!failure) return;
  if (script_failed) FAIL() << *failure << "\nafter:\n" << trail() << "\nseed " << seed;
  // Shortened while it still fails, each try on a fresh database; bounded
  // so that a long failing run still ends with the shortest found so far.
  counting = false;
  target_failure = *failure;
  const auto shrink_budget = std::chrono::seconds(environment_number("VONTREL_ACCOUNTANT_SHRINK_SECONDS", 600));
  const std::vector<PlayStep> shortest = shortest_failing(
      played, [&](const auto& sequence) { return replay_failing_at(sequence); },
      std::chrono::steady_clock::now() + shrink_budget);
  if (!replay_failing_at(shortest)) {
    FAIL() << *failure << "\nthe sequence no longer fails when played again; the whole of it:\n"
           << trail() << "\nseed " << seed;
  }
  FAIL() << *last_failure << "\nthe shortest sequence that fails (" << shortest.size() << " of " << played.size()
         << " steps), seed " << seed << " (VONTREL_ACCOUNTANT_SEED replays the whole run):\n"
         << trail();
}

// Last turn's advice fault planted in the program's refusal: a text that
// names the bill's live refund for deletion. The play must fail on it
// within its run, printing the text, before it deletes anything.
TEST_P(AccountantPlay, AdviceToDeleteALiveRefundFailsThePlayWithinItsRun) {
  random.seed(environment_number("VONTREL_ACCOUNTANT_SEED", 4242));
  planting_live_refund = true;
  std::vector<PlayStep> played;
  const std::optional<std::string> failure = played_run(800, std::chrono::seconds(0), played);
  ASSERT_GT(advice_planted, 0) << "no refusal of a bill with a live refund in " << played.size() << " steps";
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with(claim_unfounded_text)) << *failure;
  EXPECT_NE(failure->find("AR_CF"), std::string::npos) << *failure;
  EXPECT_NE(failure->find("the refund CF"), std::string::npos) << *failure;
}

INSTANTIATE_TEST_SUITE_P(Layouts, AccountantPlay,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
