// The stock card over the loopback API against the real Firebird server:
// K500 moves 24 and -2, -2 at "----" and 10, -4 at STOR between February
// and March 2024; one cash sale line carries no document key.
#include "accounting/stock_documents/stock_card.hpp"

#include "accounting/stock_documents/test_support.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

using test::StockApi;

std::vector<std::string> docnos_of(const Json& card) {
  std::vector<std::string> docnos;
  for (const Json& row : card["rows"]) docnos.push_back(row["docno"].get<std::string>());
  return docnos;
}

TEST_F(StockApi, StockCardAnswersDescriptionRowsAndLocations) {
  auto reply = post("/stock_card", R"({"product":"K500","useDateFrom":false})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(
      reply.text,
      R"({"description":"Kopi Peng","balanceCd":0.0,"rows":[)"
      R"({"postdate":"2024-02-10","doctype":"AJ","docno":"AJ-00301","qty":24.0,"cost":1.2,"price":0.0,"dockey":301},)"
      R"({"postdate":"2024-02-20","doctype":"GR","docno":"GR-00003","qty":10.0,"cost":1.25,"price":0.0,"dockey":410},)"
      R"({"postdate":"2024-03-01","doctype":"CS","docno":"CS-01050","qty":-2.0,"cost":1.2,"price":3.5,"dockey":null},)"
      R"({"postdate":"2024-03-15","doctype":"CS","docno":"CS-01051","qty":-4.0,"cost":1.25,"price":3.4,"dockey":1051},)"
      R"({"postdate":"2024-03-15","doctype":"CS","docno":"CS-01052","qty":-2.0,"cost":1.2,"price":3.5,"dockey":1052}],)"
      R"("locations":[{"code":"----","description":"Kedai"},{"code":"STOR","description":"Stor Belakang"}]})");
}

TEST_F(StockApi, StockCardPeriodLocationAndDocumentTypeFilters) {
  struct Case {
    const char* body;
    double balance;
    std::vector<std::string> docnos;
  };
  const std::vector<Case> cases = {
      // No period start: nothing brought forward.
      {R"({"product":"K500"})", 0, {"AJ-00301", "GR-00003", "CS-01050", "CS-01051", "CS-01052"}},
      // The start is cut to its date; blanks around the product go.
      {R"({"product":" K500 ","dateFrom":"2024-03-01T10:00:00"})", 34, {"CS-01050", "CS-01051", "CS-01052"}},
      {R"({"product":"K500","dateFrom":"2024-03-01","location":"----"})", 24, {"CS-01050", "CS-01052"}},
      {R"({"product":"K500","dateFrom":"2024-03-01","useDateFrom":false})",
       0,
       {"AJ-00301", "GR-00003", "CS-01050", "CS-01051", "CS-01052"}},
      {R"({"product":"K500","dateFrom":"2024-03-01","useDateFrom":1.0})",
       0,
       {"AJ-00301", "GR-00003", "CS-01050", "CS-01051", "CS-01052"}},
      {R"({"product":"K500","dateFrom":"2024-03-01","useDateFrom":" yes "})", 34, {"CS-01050", "CS-01051", "CS-01052"}},
      // An end only applies when asked for.
      {R"({"product":"K500","dateTo":"2024-02-15"})", 0, {"AJ-00301", "GR-00003", "CS-01050", "CS-01051", "CS-01052"}},
      {R"({"product":"K500","dateTo":"2024-02-15","useDateTo":"Yes"})", 0, {"AJ-00301"}},
      // Both ends are days with movements, and both days are in.
      {R"({"product":"K500","dateFrom":"2024-02-20","dateTo":"2024-03-01","useDateTo":"Yes"})",
       24,
       {"GR-00003", "CS-01050"}},
      {R"({"product":"K500","dateTo":"2024-03-15","useDateTo":"Yes"})",
       0,
       {"AJ-00301", "GR-00003", "CS-01050", "CS-01051", "CS-01052"}},
      // The document type limits the movements, not the balance.
      {R"({"product":"K500","dateFrom":"2024-02-15","docType":"CS"})", 24, {"CS-01050", "CS-01051", "CS-01052"}},
      // A location given in another case matches nothing.
      {R"({"product":"K500","location":"stor"})", 0, {}},
      {R"({"product":"ZZZ"})", 0, {}},
  };
  for (const Case& c : cases) {
    auto reply = post("/stock_card", c.body);
    ASSERT_EQ(reply.status, 200) << c.body << ": " << reply.text;
    const Json card = Json::parse(reply.text);
    EXPECT_EQ(card["balanceCd"].get<double>(), c.balance) << c.body;
    EXPECT_EQ(docnos_of(card), c.docnos) << c.body;
  }
}

TEST_F(StockApi, StockCardOfACodeWithAQuoteAndOfAnUnknownItem) {
  auto reply = post("/stock_card", R"({"product":"O'NEIL"})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  Json card = Json::parse(reply.text);
  EXPECT_EQ(card["description"], "Kuih O'Neil");
  EXPECT_EQ(docnos_of(card), std::vector<std::string>{"AJ-00302"});

  reply = post("/stock_card", R"({"product":"ZZZ","dateFrom":"2024-01-01"})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  card = Json::parse(reply.text);
  EXPECT_EQ(card["description"], "");
  EXPECT_EQ(card["balanceCd"].get<double>(), 0);
  EXPECT_EQ(card["rows"].size(), 0u);
}

TEST_F(StockApi, StockCardOperationKeepsItsOwnProductGuard) {
  auto card = stock_card_query(db->settings(), Json{{"product", "  "}});
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error().message, "Product is required");
}

}  // namespace
}  // namespace vontrel::accounting::stock_documents
