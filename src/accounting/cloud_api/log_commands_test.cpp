/*
 * Drives the two log commands through the dispatcher against a log in the fixture's own folder.
 * Entries are written directly with ardeno_api_log_write and then read back by command, so the
 * tests cover what gets written, when the file appears and which statements may run.
 */
#include "accounting/cloud_api/log_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/request_log.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "commands/test_support.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using commands::testing::ok;
using commands::testing::rejected;

// An attempt of that method and path.
ArdenoApiLogEntry attempt(std::string_view method, std::string_view path) {
  ArdenoApiLogEntry entry;
  // The method is kept in the case given, which lets a test hand over "put" and see how the log
  // stores it.
  entry.method = method;
  entry.path = path;
  entry.url = "https://h.test/x";
  entry.region = "r";
  entry.service = "s";
  entry.request_json = "{}";
  return entry;
}

class LogCommands : public commands::testing::DispatcherFixture {
 protected:
  // The cloud member is already built when this body runs, so its api can be added to the state
  // that the commands look in.
  LogCommands() : DispatcherFixture({command_bindings()}) { state.add(cloud.api); }

  commands::InvokeReply query(const std::string& sql, Json params = nullptr) {
    Json req = {{"sql", sql}};
    // Null params are left out of the request altogether, which takes the command down its path
    // without params.
    if (!params.is_null()) req["params"] = std::move(params);
    return call("ardeno_api_log_db_query", {{"req", std::move(req)}});
  }
  std::string log_path_json() const { return shared::json_quote(cloud.log_file().string()); }

  testing::CloudFixture cloud;
};

TEST_F(LogCommands, BeforeTheFirstWriteNothingExists) {
  EXPECT_EQ(call("ardeno_api_log_db_exists"),
            ok(R"({"exists":false,"path":)" + log_path_json() + R"(,"sizeBytes":0})"));
  EXPECT_EQ(query("SELECT * FROM ardeno_api_log"),
            rejected("Ardeno API log database has not been created yet. It will be created after the first Ardeno "
                     "API POST or PUT."));
  // Checked last: neither asking about the log nor the refused query may create its folder.
  EXPECT_FALSE(std::filesystem::exists(cloud.folder.path() / "log"));
}

TEST_F(LogCommands, OnlyPutAndPostAreWritten) {
  const ArdenoApiLogEntry get = attempt("get", "/agent");
  ardeno_api_log_write(cloud.folder.path(), get);
  // A GET leaves no trace, not even the folder.
  EXPECT_FALSE(std::filesystem::exists(cloud.folder.path() / "log"));

  ArdenoApiLogEntry put = attempt("put", "/pricetag/?x=1");
  put.http_status = 500;
  put.response_text = "boom";
  put.error_text = "Ardeno API HTTP 500";
  // Above what a signed 64-bit column can hold, so the log is expected to store the largest value
  // that fits, 9223372036854775807.
  put.duration_ms = UINT64_MAX;
  ardeno_api_log_write(cloud.folder.path(), put);
  // One query checks several things: leading blanks and a lower-case "select" are allowed, "put"
  // was stored as "PUT", the path kept its query, and status 500 counts as success 0.
  EXPECT_EQ(query("  select method, path, http_status, success, response_text, error_text, duration_ms from "
                  "ardeno_api_log where method = ?",
                  Json::array({"PUT"})),
            ok(R"({"columns":["method","path","http_status","success","response_text","error_text","duration_ms"],)"
               R"("rows":[{"method":"PUT","path":"/pricetag/?x=1","http_status":500,"success":0,)"
               R"("response_text":"boom","error_text":"Ardeno API HTTP 500","duration_ms":9223372036854775807}]})"));
  auto exists = call("ardeno_api_log_db_exists");
  EXPECT_TRUE(exists.ok);
  EXPECT_NE(exists.text.find(R"("exists":true)"), std::string::npos);
}

TEST_F(LogCommands, OnlySelectAndPragmaRun) {
  const ArdenoApiLogEntry post = attempt("POST", "/cashsales/");
  // An entry is written first so that the log exists; otherwise the queries could meet the "not
  // been created yet" refusal instead.
  ardeno_api_log_write(cloud.folder.path(), post);
  // The statement is judged by how its text begins, not by what it would do: a WITH, an EXPLAIN, a
  // leading comment and "SELECT*" without a blank are refused although they only read.
  const std::string read_only = "Ardeno API log database is read-only. Only SELECT and PRAGMA are allowed.";
  for (const char* sql : {"DELETE FROM ardeno_api_log", "WITH x AS (SELECT 1) SELECT * FROM x", "/* c */ SELECT 1",
                          "SELECT* FROM ardeno_api_log", "EXPLAIN SELECT 1"}) {
    EXPECT_EQ(query(sql), rejected(read_only)) << sql;
  }
  EXPECT_TRUE(query("\n pragma table_info(ardeno_api_log)").ok);
  // A PRAGMA that would write meets the read-only connection.
  EXPECT_FALSE(query("PRAGMA user_version = 5").ok);
  EXPECT_EQ(query("PRAGMA user_version"), ok(R"({"columns":["user_version"],"rows":[{"user_version":0}]})"));
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
