#pragma once
// Helpers of the export tests: an accounting database from the export
// fixtures and /export_excel_data served on loopback in front of it, with
// the connections it opens optionally held at chosen statements (a gate) so
// that a test can look at a balance export while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "firebird/firebird_test_database.hpp"
#include "firebird/forwarding_backend.hpp"
#include "http_api/test_support.hpp"
#include "import_export/excel_export_route.hpp"
#include "import_export/import_test_support.hpp"

namespace vontrel::import_export::test {

inline const std::vector<std::string> export_fixture = {"schema.sql", "exports.sql"};

inline std::vector<std::string> export_fixture_with(const std::string& variant) {
  auto fixtures = export_fixture;
  fixtures.push_back(variant);
  return fixtures;
}

// Holds each gated statement until the test lets it pass.
class StatementGate {
 public:
  // Called by the export's thread; blocks until a pass is granted.
  void arrive() {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return passes_ > 0; });
    --passes_;
  }
  // Waits until `count` statements have arrived in all.
  bool wait_arrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrivals_ >= count; });
  }
  void pass(int count = 1) {
    std::lock_guard lock(mutex_);
    passes_ += count;
    changed_.notify_all();
  }
  void open() { pass(1000000); }
  // Holds the next statements again.
  void close() {
    std::lock_guard lock(mutex_);
    passes_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrivals_ = 0;
  int passes_ = 0;
};

// A native connection whose ST_TR sums and commit wait at the gate.
class GatedBackend : public testing::ForwardingBackend {
 public:
  GatedBackend(accounting::Connection inner, StatementGate& gate) : ForwardingBackend(std::move(inner)), gate_(&gate) {}
  Result<std::vector<accounting::Row>> query(std::string_view sql,
                                             std::span<const accounting::SqlParam> params) override {
    if (sql.find("FROM ST_TR WHERE") != std::string_view::npos) gate_->arrive();
    return ForwardingBackend::query(sql, params);
  }
  Result<void> commit(bool retaining) override {
    gate_->arrive();
    return ForwardingBackend::commit(retaining);
  }

 private:
  StatementGate* gate_;
};

inline ExportConnect gated_connect(StatementGate& gate) {
  return [&gate](const accounting::AccountingDbSettings& settings) -> Result<accounting::Connection> {
    auto inner = accounting::ardenoacc_connect(settings);
    if (!inner) return inner;
    return accounting::Connection(std::make_unique<GatedBackend>(std::move(*inner), gate));
  };
}

struct ExportPeer {
  std::optional<testing::FirebirdTestDatabase> db;
  accounting::AccountingLoginDefaults login;
  QohJobTable jobs;
  std::optional<http_api::test::TestServer> server;

  void start(const std::vector<std::string>& fixtures, const std::string& setup_sql = {},
             ExportConnect connect = default_export_connect()) {
    auto created = testing::FirebirdTestDatabase::create(fixtures);
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    if (!setup_sql.empty()) run_sql(setup_sql);
    login.password = testing::firebird_test_password();
    http_api::Router router;
    auto added = add_export_routes(router, jobs, login, std::move(connect));
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  void run_sql(const std::string& sql) const {
    auto ran = db->run_isql(sql + "\nCOMMIT;\n");
    ASSERT_TRUE(ran) << ran.error().message;
  }

  http_api::HeaderList headers(std::string mode = "2") const {
    return accounting_request_headers(*db, std::move(mode));
  }

  struct Answer {
    int status = 0;
    Json body;
    std::string text;
  };
  Answer post(const Json& body) const { return post(body, headers()); }
  Answer post(const Json& body, http_api::HeaderList list) const {
    auto reply = server->call("POST", "/export_excel_data", std::move(list), body.dump());
    return {reply.status, Json::parse(reply.text, nullptr, false), reply.text};
  }
};

}  // namespace vontrel::import_export::test
