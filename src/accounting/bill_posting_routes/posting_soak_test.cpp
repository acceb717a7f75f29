// Many bills from several counters at once over the loopback API: sales and
// returns with random lines and payments, re-posts with another payment
// split, and voids, all inside one posting batch. Afterwards the
// bookkeeper's invariants hold (every ledger group balances, stock balances
// equal their movements, outstanding amounts equal receivables less
// payments, no document number twice), and every bill stands as its last
// successful posting left it.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::PostingApi;

constexpr int counters = 4;
constexpr int bills_per_counter = 125;

struct Item {
  const char* code;
  double price;
};
const Item items[] = {{"A100", 2.5}, {"B200", 3.1}, {"BAG", 0.2}};

// A bill of `customer` with 1 to 3 random lines; a return when `refund`.
Json random_bill(std::mt19937& random, const std::string& number, const std::string& customer, bool refund) {
  Json lines = Json::array();
  const int count = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < count; ++i) {
    const Item& item = items[random() % 3];
    const double qty = static_cast<double>(1 + random() % 3) * (refund ? -1 : 1);
    lines.push_back(bill_line(item.code, qty, item.price));
  }
  Json body = bill_body(number, std::move(lines), Json::array());
  body["sl_cs"]["code"] = customer;
  body["newCustomerIfMissing"] = {{"code", customer}, {"companyName", "Kaunter " + customer}};
  return body;
}

// Payments that settle the bill: a return is refunded in cash; a sale is
// split between cash, card and credit term at random.
void random_payments(std::mt19937& random, Json& body) {
  const std::int64_t cents = std::llround(body["sl_cs"]["docamt"].get<double>() * 100);
  body["sl_cs"]["docamt"] = static_cast<double>(cents) / 100;
  Json payments = Json::array();
  if (cents < 0) {
    payments.push_back(bill_payment("CASH", "", static_cast<double>(cents) / 100));
  } else {
    const std::int64_t card = cents == 0 ? 0 : static_cast<std::int64_t>(random() % (cents + 1));
    const std::int64_t credit = (cents - card) == 0 ? 0 : static_cast<std::int64_t>(random() % (cents - card + 1));
    const std::int64_t cash = cents - card - credit;
    if (cash > 0) payments.push_back(bill_payment("CASH", "", static_cast<double>(cash) / 100));
    if (card > 0) payments.push_back(bill_payment("VISA", "310-001", static_cast<double>(card) / 100));
    if (credit > 0) payments.push_back(bill_payment("CREDIT TERM", "", static_cast<double>(credit) / 100));
  }
  body["payment_received"] = std::move(payments);
}

class PostingSoak : public PostingApi {};

TEST_F(PostingSoak, ManyCountersPostRepostAndVoidWithTheBooksBalanced) {
  batches.open("soak");
  std::mutex lock;
  std::vector<std::string> failures;
  std::map<std::string, bool> expected_cancelled;  // number to its last posted state

  auto counter = [&](int index) {
    std::mt19937 random(7919u * static_cast<unsigned>(index + 1));
    const std::string customer = fmt::format("SOAK{}", index);
    for (int i = 0; i < bills_per_counter; ++i) {
      const std::string number = fmt::format("SK{}-{:03}", index, i);
      Json body = random_bill(random, number, customer, random() % 5 == 0);
      random_payments(random, body);
      std::vector<Json> postings = {body};
      const unsigned fate = random() % 10;
      if (fate < 2) {  // re-posted with another payment split
        Json again = body;
        random_payments(random, again);
        again["repost"] = true;
        postings.push_back(std::move(again));
      } else if (fate < 3) {  // voided
        Json cancelled = body;
        cancelled["sl_cs"]["cancelled"] = true;
        postings.push_back(std::move(cancelled));
      }
      for (const Json& posting : postings) {
        const auto answer = post("/post_bill", posting, "soak");
        const std::lock_guard<std::mutex> held(lock);
        if (answer.first == 200 && answer.second.value("status", "") == "Posted") {
          expected_cancelled[number] = posting["sl_cs"].value("cancelled", false);
        } else {
          failures.push_back(fmt::format("{}: {} {}", number, answer.first, answer.second.dump()));
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int index = 0; index < counters; ++index) threads.emplace_back(counter, index);
  for (std::thread& thread : threads) thread.join();

  EXPECT_TRUE(failures.empty()) << fmt::format("{} failed postings, the first: {}", failures.size(),
                                               failures.empty() ? "" : failures.front());
  EXPECT_EQ(expected_cancelled.size(), static_cast<std::size_t>(counters * bills_per_counter));
  std::string stored;
  std::string wanted;
  for (const auto& [number, cancelled] : expected_cancelled) {
    wanted += fmt::format("{}|{}\n", number, cancelled ? "true" : "false");
  }
  stored = rows("SELECT DOCNO, CANCELLED FROM SL_CS WHERE DOCNO STARTING WITH 'SK' UNION ALL "
                "SELECT DOCNO, CANCELLED FROM SL_CN WHERE DOCNO STARTING WITH 'SK' ORDER BY 1");
  EXPECT_EQ(stored, wanted);
  // TearDown checks the bookkeeper's invariants.
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
