// The running program submits the tenant's week on its own: the shipped page
// starts the scheduler, which builds the hourly figures from the local bills
// through the database commands and sends them through /tenant_submit to
// the mall's Tangent 360 service.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_mall_services.hpp"
#include "http_api/server.hpp"
#include "platform/core/process.hpp"
#include "shared/json.hpp"
#include "testing/environment.hpp"
#include "testing/private_network.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A zone (as TZ writes one) whose local midnight falls `ahead` from now:
// local time is UTC less the zone's offset, west of Greenwich written
// positive.
std::string zone_with_midnight_in(std::chrono::seconds ahead) {
  const long into_day = static_cast<long>(std::time(nullptr) % 86400);
  const long offset = (into_day + static_cast<long>(ahead.count())) % 86400;
  return fmt::format("VTZ+{:02}:{:02}:{:02}", offset / 3600, offset % 3600 / 60, offset % 60);
}

// Today's local date, YYYY-MM-DD.
std::string local_today() {
  const std::time_t moment = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&moment, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The calendar date `days` from a YYYY-MM-DD one, on the calendar alone.
std::string date_shift(const std::string& date, int days) {
  std::tm day{};
  day.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  day.tm_mon = std::stoi(date.substr(5, 2)) - 1;
  day.tm_mday = std::stoi(date.substr(8, 2)) + days;
  const std::time_t moment = ::timegm(&day);
  std::tm shifted{};
  ::gmtime_r(&moment, &shifted);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &shifted);
  return text;
}

class ShopDatabase {
 public:
  explicit ShopDatabase(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_busy_timeout(db_, 15000);
  }
  ~ShopDatabase() { sqlite3_close(db_); }
  ShopDatabase(const ShopDatabase&) = delete;
  ShopDatabase& operator=(const ShopDatabase&) = delete;

  void setting(const std::string& code, const std::string& value) {
    run("UPDATE setting_preference SET VALUE=?1 WHERE CODE=?2", {value, code});
    if (sqlite3_changes(db_) == 0) {
      run("INSERT INTO setting_preference (CODE, VALUE, CATEGORY) VALUES (?2, ?1, 'HIDDEN')", {value, code});
    }
  }
  void run(const std::string& sql, const std::vector<std::string>& values = {}) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    for (std::size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }
  // The first column of each row, as text.
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(TenantAutoRun, TheRunningProgramSubmitsTheWeekOnItsOwn) {
  // In a network namespace of its own, where the program's default port
  // range is free whatever the machine's other programs hold.
  const std::string network_refusal = testing::private_port_range(http_api::first_api_port, http_api::last_api_port, 1);
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (!network_refusal.empty()) GTEST_SKIP() << network_refusal;
  // The run crosses local midnight, as a till left running does: the zone
  // the test and the program run in has its midnight a second after the
  // set-up reads the clock, before the program's first tick. Every date of
  // the set-up comes from that one reading; the program's day is its own.
  testing::ScopedEnvironment zone("TZ", zone_with_midnight_in(1s));
  ::tzset();
  const std::string setup_day = local_today();
  const std::string start_date = date_shift(setup_day, -6);
  const std::string sale_date = date_shift(setup_day, -2);
  testing::TempFolder temp("tar");
  const fs::path root = fs::canonical(temp.path());
  fs::create_directories(root / "shop");
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(VONTREL_BLANK_DATABASE, root / "shop/vontrel-0001.sqlite");

  testing::FakeMallServices fake;
  fake.tangent_login("tenant-user", "pw-Tangent!9");
  {
    ShopDatabase shop(root / "shop/vontrel-0001.sqlite");
    for (const auto& [code, value] : std::vector<std::pair<std::string, std::string>>{
             {"g_useTenant", "1"},
             {"g_tenantReport", "Tangent 360"},
             {"g_tenantSubmitTime", "00:00"},
             {"g_tenantStartDate", start_date},
             {"g_tenantId", "50100902"},
             {"g_tenantUserId", "tenant-user"},
             {"g_tenantPassword", "pw-Tangent!9"},
             {"g_tenantMall", "Pavilion"},
             {"g_tenantSubmitMode", "live"},
             {"g_tenantTangentPavilionUrl", fake.base_url(testing::tangent_pavilion_host)},
             {"g_tenantTangentStagingUrl", fake.base_url(testing::tangent_staging_host)},
             {"g_tenantCaFile", fake.ca_file()}}) {
      shop.setting(code, value);
    }
    shop.run("INSERT INTO sl_cs (docno, docdate, docref4, docamt, cancelled) VALUES ('CS-1', ?1, '13:05:00', 12.5, 0)",
             {sale_date});
  }

  platform::ProcessSpec invocation{VONTREL_PROGRAM, {(root / "shop").string()}};
  invocation.environment = {{"HOME", (root / "home").string()},
                            {"XDG_RUNTIME_DIR", (root / "run").string()},
                            {"XDG_DATA_HOME", (root / "home/data").string()},
                            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
  invocation.errors = platform::Stream::pipe;
  auto program = platform::start_process(invocation);
  ASSERT_TRUE(program) << program.error().message;

  ShopDatabase shop(root / "shop/vontrel-0001.sqlite");
  std::vector<std::string> auto_rows;
  for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
    auto_rows = shop.texts("SELECT status FROM tenant_log WHERE status LIKE 'auto-%'");
    auto exited = program->poll_exit();
    if (!auto_rows.empty() || !exited || exited->has_value()) break;
    std::this_thread::sleep_for(500ms);
  }
  std::this_thread::sleep_for(2s);
  program->kill();
  auto outcome = program->finish();
  ASSERT_TRUE(outcome) << outcome.error().message;
  SCOPED_TRACE("the program's errors: " + outcome->errors);

  EXPECT_EQ(auto_rows, std::vector<std::string>{"auto-ok"});
  std::vector<std::string> dates;
  const auto compact = [](std::string date) { return date.erase(7, 1).erase(4, 1); };
  for (const testing::MallCall& call : fake.calls()) {
    if (!call.path.ends_with("/SalesHourly")) continue;
    const Json body = Json::parse(call.body, nullptr, false);
    ASSERT_TRUE(body.contains("sales") && body["sales"].is_array()) << call.body;
    const Json& hours = body["sales"];
    EXPECT_EQ(hours.size(), 24u);
    dates.push_back(hours[0]["sale"].value("date", ""));
    if (dates.back() == compact(sale_date)) {
      EXPECT_EQ(hours[13]["sale"]["gto"], "12.50");
      EXPECT_EQ(hours[13]["sale"]["receiptcount"], "1");
    }
  }
  // The week is the seven days up to the program's own day (the one its
  // run is logged for), from the start date on.
  const std::vector<std::string> run_days = shop.texts("SELECT docdate FROM tenant_log WHERE status LIKE 'auto-%'");
  ASSERT_EQ(run_days.size(), 1u);
  std::vector<std::string> week;
  for (int day = -6; day <= 0; ++day) {
    const std::string date = date_shift(run_days.front(), day);
    if (date >= start_date) week.push_back(compact(date));
  }
  EXPECT_EQ(dates, week);
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
  EXPECT_EQ(shop.texts("SELECT status FROM tenant_log WHERE status='ok'").size(), 7u);
}

}  // namespace
}  // namespace vontrel
