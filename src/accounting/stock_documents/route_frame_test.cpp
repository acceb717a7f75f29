// The stock route frame over the loopback API against the real Firebird
// server: unreadable bodies, the routes' own checks, refused connection
// headers, each failure form, and the read fallback over alternate
// connection strings with its joined, masked errors.
#include "accounting/stock_documents/route_frame.hpp"

#include "accounting/stock_documents/stock_categories.hpp"
#include "accounting/stock_documents/test_support.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

using test::StockApi;

// A body every route accepts, with the fields the guarded routes need.
const std::string valid_body = R"({"product":"K500","itemcode":"PH-01","serialNumber":"AB-12","seq":12})";
// The same six paths that stock_query_routes builds. /st_category is missing because it is
// registered with a handler of its own, outside the frame.
const std::vector<std::string> frame_paths = {"/stock_card",          "/stock_balance_detail_all",
                                              "/get_serial_list",     "/find_serial_number",
                                              "/check_serial_number", "/scale_barcode_lookup"};

// Returns a reference into the caller's vector, so the tests keep that vector in a local for as
// long as they use the route. An unknown path throws and so fails the test, instead of giving back
// a route that was not asked for.
const StockRoute& route_of(const std::vector<StockRoute>& routes, std::string_view path) {
  for (const StockRoute& route : routes) {
    if (route.path == path) return route;
  }
  throw std::runtime_error("no route " + std::string(path));
}

TEST_F(StockApi, UnreadableBodiesAreAnsweredByTheBodyReader) {
  for (const std::string& path : frame_paths) {
    // Built by hand to send a text/plain content type. The body is valid JSON and the connection
    // headers are present, so only the content type can cause the 415.
    http_api::HeaderList headers;
    headers.add("Content-Type", "text/plain");
    headers.add("x-ardenoacc-db-in", "2");
    headers.add("x-ardenoacc-db-filename", db->path());
    auto reply = server->call("POST", path, headers, valid_body);
    EXPECT_EQ(reply.status, 415) << path;
    EXPECT_EQ(reply.text, "Expected request with `Content-Type: application/json`") << path;
    reply = post(path, "{\"product\":");
    EXPECT_EQ(reply.status, 400) << path;
    // rfind with position 0 can match only at the start, so this is a prefix check; what follows
    // is the parser's own wording and is left open. The same idiom is used in the tests below.
    EXPECT_EQ(reply.text.rfind("Failed to parse the request body as JSON: ", 0), 0u) << path << ": " << reply.text;
  }
}

TEST_F(StockApi, GuardedFieldsAreCheckedBeforeTheHeaders) {
  struct Case {
    const char* path;
    const char* body;
    const char* answer;
  };
  const char* card_refusal = R"({"status":"error","error_message":"Product is required"})";
  // The number 3 comes from the form given to this route's field check. The route's own form
  // carries "error", which is what its other failures show.
  const char* balance_refusal = R"({"status":3,"error_message":"Missing stock item code"})";
  // Each body reaches guarded_text by a different way to "": no key, a body that is an array, a
  // number, blanks that trim away, and null. The last case adds a location to show that it does
  // not make up for a blank product.
  const std::vector<Case> cases = {
      {"/stock_card", "{}", card_refusal},
      {"/stock_card", "[]", card_refusal},
      {"/stock_card", R"({"product":123})", card_refusal},
      {"/stock_card", R"({"product":"   "})", card_refusal},
      {"/stock_card", R"({"product":null})", card_refusal},
      {"/stock_balance_detail_all", "{}", balance_refusal},
      {"/stock_balance_detail_all", R"({"product":123})", balance_refusal},
      {"/stock_balance_detail_all", R"({"product":" ","location":"----"})", balance_refusal},
  };
  for (const Case& c : cases) {
    // Mode 4 would be refused too: the field check comes first.
    auto reply = server->call("POST", c.path, accounting_headers("4"), c.body);
    EXPECT_EQ(reply.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(reply.text, c.answer) << c.path << " " << c.body;
  }
}

TEST_F(StockApi, RefusedHeadersAnswerTheirStatusAndMessageUnwrapped) {
  for (const std::string& path : frame_paths) {
    // The body passes the routes' own checks, so the settings are the first step that can refuse.
    // The message arrives without the "direct handler failed" prefix, because that text is added
    // only to operation failures.
    auto reply = server->call("POST", path, accounting_headers("4"), valid_body);
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.text,
              R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})")
        << path;
    // A blank file name is also refused while the settings are built, but with status 500: the
    // frame passes on the status held in SettingsFailure and does not pick one itself.
    reply = server->call("POST", path, accounting_headers("2", testing::firebird_test_server(), " "), valid_body);
    EXPECT_EQ(reply.status, 500) << path;
    EXPECT_EQ(Json::parse(reply.text)["error_message"].get<std::string>().rfind("Database File name is empty.", 0), 0u)
        << path << ": " << reply.text;
  }
}

TEST_F(StockApi, OperationFailuresAnswerInTheRoutesForm) {
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  // The database text expected in the errors: server and port, a colon, then the file path.
  const std::string database = fmt::format("{}:{}", server_ip, db->path());
  for (const std::string& path : frame_paths) {
    auto reply = server->call("POST", path, accounting_headers("2", server_ip), valid_body);
    EXPECT_EQ(reply.status, 500) << path;
    const Json answer = Json::parse(reply.text);
    EXPECT_EQ(answer["status"], "error") << path;
    const std::string message = answer["error_message"].get<std::string>();
    // This route has a failure callable from failure_naming_database, so the database is named in
    // the message and the error text goes to "detail". The other routes leave `failure` empty and
    // get the default answer, where the error text is part of the message and there is no
    // "detail".
    if (path == "/stock_balance_detail_all") {
      EXPECT_EQ(message, fmt::format("Fail to load Ardeno Accounting stock balance. [{}]", database));
      EXPECT_NE(answer["detail"].get<std::string>().find("[" + database + "]"), std::string::npos) << reply.text;
    } else {
      // With an empty error the text ends right after "failed: ", which gives the exact prefix for
      // this path.
      const std::string prefix = handler_failure_text(path, "");
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << path << ": " << message;
      EXPECT_NE(message.find("[" + database + "]"), std::string::npos) << message;
      EXPECT_FALSE(answer.contains("detail")) << path;
    }
  }
}

TEST(StockFailureForms, EachFormKeepsItsKeysInOrder) {
  struct Case {
    FailureForm form;
    std::optional<std::string> detail;
    std::string body;
  };
  // Whole texts are compared, so a changed key order fails too. With no detail the key is left
  // out, not written as null.
  const std::vector<Case> cases = {
      {FailureForm::status_text(), std::nullopt, R"({"status":"error","error_message":"m"})"},
      {FailureForm::status_number(10), "d", R"({"status":10,"error_message":"m","detail":"d"})"},
      {FailureForm::ok_false(), std::nullopt, R"({"ok":false,"error":"m"})"},
      {FailureForm::ok_false(), "d", R"({"ok":false,"error":"m","detail":"d"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_answer(c.form, 500, "m", c.detail).body, c.body);
  // A settings refusal carries the text "error" even where failures carry a number.
  EXPECT_EQ(settings_refusal_answer(FailureForm::status_number(10), SettingsFailure{400, "x"}).body,
            R"({"status":"error","error_message":"x"})");
  // The ok form has no status to replace, so a settings refusal keeps the same two keys as its
  // other failures.
  EXPECT_EQ(settings_refusal_answer(FailureForm::ok_false(), SettingsFailure{500, "x"}).body,
            R"({"ok":false,"error":"x"})");
  EXPECT_EQ(handler_failure_text("/stock_card", "boom"), "/stock_card direct handler failed: boom");
}

TEST_F(StockApi, AClosedPrimaryWithAWorkingAlternateAnswersFromTheAlternate) {
  const auto routes = stock_query_routes();
  // Passed straight to stock_route_answer, which skips the headers and lets the test choose the
  // alternates itself.
  const AccountingDbSettings settings = closed_primary_with_working_alternate();
  for (const std::string& path : frame_paths) {
    const StockRoute& route = route_of(routes, path);
    auto direct = stock_route_answer(route, db->settings(), Json::parse(valid_body));
    auto fallen_back = stock_route_answer(route, settings, Json::parse(valid_body));
    EXPECT_EQ(direct.status, 200) << path << ": " << direct.body;
    EXPECT_EQ(fallen_back.status, 200) << path << ": " << fallen_back.body;
    // Comparing with the direct answer shows that the alternate's rows came back, without spelling
    // out each route's expected rows here.
    EXPECT_EQ(fallen_back.body, direct.body) << path;
  }
  auto categories = st_category_answer(settings);
  EXPECT_EQ(categories.status, 200) << categories.body;
  EXPECT_EQ(categories.body, st_category_answer(db->settings()).body);
}

TEST_F(StockApi, AReadThatFailsOnTheFirstDatabaseIsRetriedOnTheAlternate) {
  // A database of the older layout: its ST_TR lacks the card's columns.
  auto older = test::FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(older) << older.error().message;
  AccountingDbSettings settings = older->settings();
  const auto routes = stock_query_routes();
  const StockRoute& card = route_of(routes, "/stock_card");

  // Run first without alternates to prove that this database really fails the statement; otherwise
  // the 200 below could have come from the primary.
  auto alone = stock_route_answer(card, settings, Json::parse(valid_body));
  EXPECT_EQ(alone.status, 500);
  // The error text carries the SQL, so this shows that the connection opened and the statement was
  // what failed.
  EXPECT_NE(alone.body.find(" | SQL: SELECT CAST(POSTDATE AS DATE)"), std::string::npos) << alone.body;

  // The only change between the two calls, so the success that follows is due to the alternate. It
  // means that a failed statement moves on to the next connection, just as a failed connect does.
  settings.alternates = {alternate_for(db->path())};
  auto retried = stock_route_answer(card, settings, Json::parse(valid_body));
  EXPECT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(retried.body, stock_route_answer(card, db->settings(), Json::parse(valid_body)).body);
}

TEST_F(StockApi, EveryFailedAttemptIsJoinedInOrderWithPasswordsMasked) {
  auto older = test::FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(older) << older.error().message;
  // A primary whose database text carries a password item, then an
  // alternate whose file does not exist, then one whose statement fails.
  AccountingDbSettings settings =
      closed_primary({alternate_for("/nonexistent/none.fdb"), alternate_for(older->path())});
  // Appended to the primary's database text so that the value would show up in the joined error if
  // that text were copied unmasked.
  settings.database += ";PWD=hunter2";
  const auto routes = stock_query_routes();
  auto reply = stock_route_answer(route_of(routes, "/stock_card"), settings, Json::parse(valid_body));
  EXPECT_EQ(reply.status, 500);
  const std::string message = Json::parse(reply.body)["error_message"].get<std::string>();
  EXPECT_EQ(message.rfind("/stock_card direct handler failed: ", 0), 0u) << message;
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  // Finds the places in the order of the attempts: the masked primary, the separator after it,
  // then the separator after the missing file's bracketed path. A search started from npos gives
  // npos again, so one absent piece is caught by the assertions below.
  const std::size_t primary = message.find(";PWD=***");
  const std::size_t missing_file = message.find(" | ", primary);
  const std::size_t statement = message.find(" | ", message.find("/nonexistent/none.fdb]"));
  ASSERT_NE(primary, std::string::npos) << message;
  ASSERT_NE(missing_file, std::string::npos) << message;
  ASSERT_NE(statement, std::string::npos) << message;
  // The separator before the second attempt must come earlier than the one after it, which pins
  // the order of the attempts as well as their presence.
  EXPECT_LT(missing_file, statement);
  EXPECT_NE(message.find("| SQL: SELECT", statement), std::string::npos) << message;
}

}  // namespace
}  // namespace vontrel::accounting::stock_documents
