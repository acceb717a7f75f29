// The accountant play's moves: the bills the counter sends, the changes the
// accountant makes in Ardeno-Account, and the steps the seeded generator draws.
#include "accounting/bill_posting_routes/accountant_play.hpp"

namespace vontrel::accounting::bill_posting_routes::accountant_play {

// A sale of one or two lines, paid in cash, by card, on credit or split,
// or a refund of them in cash or to the card; now and then with points
// earned, and some of them redeemed.
auto AccountantPlay::random_bill(const std::string& number, bool refund) -> Json {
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

auto AccountantPlay::one(const std::string& sql) -> std::string {
  std::string text = rows(sql);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(0, text.find('\n'));
}

// The customer's outstanding amount without what the receivable left
// open, as the accounting product takes it back when the receivable is
// cancelled or deleted.
auto AccountantPlay::open_amount_taken_back(const std::string& receivable) -> std::string {
  return fmt::format(
      "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-(SELECT COALESCE(SUM(DOCAMT),0) FROM AR_IV WHERE DOCKEY={0} AND "
      "COALESCE(CANCELLED,FALSE)=FALSE)+(SELECT COALESCE(SUM(K.KOAMT),0) FROM AR_KNOCKOFF K JOIN AR_IV V ON "
      "V.DOCKEY=K.TODOCKEY WHERE K.TODOCTYPE='IV' AND K.TODOCKEY={0} AND COALESCE(V.CANCELLED,FALSE)=FALSE) WHERE "
      "CODE='300-C0001';\n",
      receivable);
}

// An invoice of 40.00 (beside a sale) or a credit note of 10.00 (beside a
// refund) of the bill's own customer under its number, with its group.
auto AccountantPlay::same_customer_receivable(const std::string& number, int key, bool refund) -> std::string {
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
auto AccountantPlay::enlarged_payment(const std::string& payment, int key) -> std::string {
  return fmt::format("INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) "
                     "VALUES ({0}, 'INV-X{0}', '300-C0001', {0}, 100, FALSE, 0, 20);\n",
                     key) +
         ledger_pair(key, std::to_string(key), fmt::format("INV-X{}", key), "IV", std::to_string(key), 100, "300-C0001",
                     "500-000") +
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

auto AccountantPlay::accountant_change(const std::string& number, int change, int serial) -> std::string {
  const std::string bill_receivable = fmt::format("FROM AR_IV WHERE DOCNO='{}' AND CODE='300-C0001'", number);
  const std::string receivable = one("SELECT DOCKEY " + bill_receivable);
  const std::string group = one("SELECT GLTRANSID " + bill_receivable);
  const std::string payment = one(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", number));
  const std::string credit_note =
      one(fmt::format("SELECT DOCKEY FROM AR_CN WHERE DOCNO='{}' AND CODE='300-C0001'", number));
  const int key = 890000 + serial * 10;
  const ChangeKeys keys{number, receivable, group, payment, credit_note, key};
  for (auto part : {&AccountantPlay::payments_change, &AccountantPlay::receivables_change,
                    &AccountantPlay::settlements_change, &AccountantPlay::numbers_change}) {
    if (std::optional<std::string> script = (this->*part)(keys, change)) return *script;
  }
  return "";
}

// The accountant's changes 0, 1, 2, 3, 4, 5, 7 (accountant_change), on
// the documents the keys name; none for another change.
auto AccountantPlay::payments_change(const ChangeKeys& keys, int change) -> std::optional<std::string> {
  const auto& [number, receivable, group, payment, credit_note, key] = keys;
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
             fmt::format("UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+(SELECT COALESCE(SUM(V.DOCAMT),0)"
                         "-COALESCE(SUM(V.PAYMENTAMT),0) FROM AR_IV V WHERE V.DOCKEY={0} AND "
                         "COALESCE(V.CANCELLED,FALSE)=FALSE) WHERE CODE='M001';\n"
                         "UPDATE GL_TRANS SET CODE='M001' WHERE GLTRANSID={1} AND CODE='300-C0001';\n"
                         "UPDATE AR_IV SET CODE='M001' WHERE DOCKEY={0};",
                         receivable, group);
    default:
      return std::nullopt;
  }
}

// The accountant's changes 8, 9, 10, 11, 12 (accountant_change), on
// the documents the keys name; none for another change.
auto AccountantPlay::receivables_change(const ChangeKeys& keys, int change) -> std::optional<std::string> {
  const auto& [number, receivable, group, payment, credit_note, key] = keys;
  switch (change) {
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
    default:
      return std::nullopt;
  }
}

// The accountant's changes 13, 14, 15, 16, 17, 18, 19, 20, 21, 22 (accountant_change), on
// the documents the keys name; none for another change.
auto AccountantPlay::settlements_change(const ChangeKeys& keys, int change) -> std::optional<std::string> {
  const auto& [number, receivable, group, payment, credit_note, key] = keys;
  switch (change) {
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
    default:
      return std::nullopt;
  }
}

// The accountant's changes 23, 24, 25, 26 and the rest (accountant_change), on
// the documents the keys name; none for another change.
auto AccountantPlay::numbers_change(const ChangeKeys& keys, int change) -> std::optional<std::string> {
  const auto& [number, receivable, group, payment, credit_note, key] = keys;
  switch (change) {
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

// The next step the seeded generator gives: a first post of a bill's
// number (a new number for each bill every 40 steps), an accountant's
// change, a re-post with other lines and payments, or a void.
auto AccountantPlay::next_step(std::vector<Json>& bills, std::uint64_t count) -> PlayStep {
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
  return counter_step(bills, number, which, count);
}
// The counter's re-post, kind change or void of a bill it posted, with
// the body last posted or, now and then, the one from before its kind
// changed.
auto AccountantPlay::counter_step(const std::vector<Json>& bills, const std::string& number, int which,
                                  std::uint64_t count) -> PlayStep {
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

// Now and then a re-post, kind change or void with one of the
// accountant's changes saved at one point of its take-back.
auto AccountantPlay::maybe_raced(PlayStep step, std::uint64_t count) -> PlayStep {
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

// Now and then a posting not raced whose attachment or statements the
// accountant ends at one point of it.
auto AccountantPlay::maybe_ended(PlayStep step) -> PlayStep {
  if (step.point >= 0 || pick(12) != 0) return step;
  step.end = 1 + pick(2);
  step.end_point = pick(static_cast<int>(std::size(end_points)));
  step.what += fmt::format(" (the accountant ends its {} {})", step.end == 1 ? "attachment" : "statements",
                           end_points[step.end_point].first);
  return step;
}

}  // namespace vontrel::accounting::bill_posting_routes::accountant_play
