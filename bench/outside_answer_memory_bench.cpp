// What outside answers cost the process's memory ("peak_above_idle_mib"):
// - one answer just within the cloud API's 64 MiB limit, fetched by the
//   cloud API client from the cloud API played over TLS as its tests play
//   it, and then read as the product list reads a page: every row taken,
//   built and dropped; as rows of records and as an array of small numbers
//   (the costliest shape to build whole). The same rows without an announced
//   length, through the HTTP client from a plain peer. MyInvois's raw
//   document at its 16 MiB limit through the validation, and Tangent 360's
//   answer at the malls' 16 MiB limit through the hourly submission, each
//   as small numbers and each written into the route's reply, which passes
//   it on whole. Goal: under 256 MB above idle;
// - 64 calls at once against peers whose answers never end, 16 each with
//   the limits of the cloud API, MyInvois, the malls and the terminals;
//   goal: under 512 MB above idle, the calls past the program's budget
//   refused ("refused_by_budget").
// The fixed answers are served by child processes, so that only the
// client's side counts. The allocator is set up as the program sets it up.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "einvoice/myinvois_client.hpp"
#include "einvoice/validate.hpp"
#include "fake_mall_services.hpp"
#include "fake_myinvois.hpp"
#include "http_api/answer_budget.hpp"
#include "http_api/http_client.hpp"
#include "mall_reporting/mall_service_call.hpp"
#include "mall_reporting/tenant_sales_submit.hpp"
#include "payments/gateway_reply.hpp"
#include "platform/core/memory.hpp"
#include "peak_memory.hpp"
#include "records/answer_envelope.hpp"
#include "records/json_answer.hpp"
#include "testing/endless_http_peer.hpp"

namespace {

using namespace vontrel;

// Before any thread starts, as the program's main does.
const bool arenas_limited = platform::malloc_arenas_limit(platform::program_malloc_arenas);

// Freed memory goes back first, so that the peak counts what a run takes.
std::int64_t idle_kib_now() {
  platform::malloc_free_memory_release();
  if (!bench::peak_reset()) return -1;
  return bench::status_kib("VmRSS:");
}

constexpr const char* bench_client_id = "bench-client";
constexpr const char* bench_client_secret = "bench-secret";

constexpr double one_answer_goal_mib = 256e6 / (1024.0 * 1024.0);
constexpr double endless_goal_mib = 512e6 / (1024.0 * 1024.0);

// A JSON answer of about `size` bytes: rows of records, or small numbers.
std::string answer_text(bool rows, std::size_t size) {
  std::string text = "[";
  text.reserve(size);
  for (std::size_t n = 0; text.size() + 400 < size; ++n) {
    if (n > 0) text += ',';
    if (rows) {
      text += fmt::format(
          R"({{"ItemCode":"ITEM{0}","Description":"Product number {0} of the shop","UOM":"UNIT","Price":12.5,)"
          R"("Cost":7.25,"Active":true,"StockGroup":"GENERAL","Barcode":"9555{1}"}})",
          n, 1'000'000 + n);
    } else {
      text += '0';
    }
  }
  text += ']';
  return text;
}

// A child process that answers every request with `body`, over plain HTTP
// with no length announced: ended by the connection's close. Stops with the
// object.
class FixedAnswerPeer {
 public:
  explicit FixedAnswerPeer(const std::string& body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0) return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    child_ = ::fork();
    if (child_ == 0) serve(body);
    ::close(listener_);
  }
  ~FixedAnswerPeer() {
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      ::waitpid(child_, nullptr, 0);
    }
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

 private:
  [[noreturn]] void serve(const std::string& body) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      char buffer[16 * 1024];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      for (std::string_view part : {std::string_view(head), std::string_view(body)}) {
        while (!part.empty()) {
          ssize_t n = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          part.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  pid_t child_ = -1;
};

// A fake service in a child process, so that only the client's side counts.
// `start` builds the fake there and hands `tell` the lines the client needs
// to reach it (a CA file, connect-to mappings, base URLs); `tell` passes
// them on and returns once the parent lets the fake go, with the object.
class ChildFake {
 public:
  using Tell = std::function<void(const std::vector<std::string>&)>;

  explicit ChildFake(const std::function<void(const Tell&)>& start) {
    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      start([&](const std::vector<std::string>& lines) { tell_and_wait(lines, ready[1], stop[0]); });
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    std::string told;
    char buffer[512];
    for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) > 0;) {
      told.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    for (std::size_t from = 0, line; (line = told.find('\n', from)) != std::string::npos; from = line + 1) {
      told_.push_back(told.substr(from, line - from));
    }
  }
  ~ChildFake() {
    if (stop_ >= 0) ::close(stop_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  // What the fake told, a line each; empty when it could not start.
  const std::vector<std::string>& told() const { return told_; }

 private:
  static void tell_and_wait(const std::vector<std::string>& lines, int ready, int stop) {
    std::string told;
    for (const std::string& line : lines) told += line + "\n";
    std::string_view rest = told;
    while (!rest.empty()) {
      const ssize_t n = ::write(ready, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(ready);
    char byte = 0;
    while (::read(stop, &byte, 1) > 0) {
    }
  }

  pid_t child_ = -1;
  int stop_ = -1;
  std::vector<std::string> told_;
};

// The cloud API answering every GET of "/stockitem/" with one fixed body;
// the client reaches it by the endpoint its tests use.
ChildFake cloud_answer_peer(bool rows) {
  return ChildFake([rows](const ChildFake::Tell& tell) {
    const std::string body = answer_text(rows, accounting::cloud_api::ardeno_answer_limit - 1024);
    vontrel::testing::FakeArdenoApi fake;
    fake.accept_credentials(accounting::cloud_api::testing::test_access_key,
                            accounting::cloud_api::testing::test_secret_key);
    fake.on("GET", "/stockitem/",
            [&body](const vontrel::testing::ArdenoApiCall&) { return vontrel::testing::ardeno_json_reply(body); });
    tell({fake.ca_file(), fake.connect_to().at(0)});
  });
}

// What the product list does with a page: every row taken, built, dropped.
std::size_t rows_taken(const records::JsonAnswer& answer) {
  std::size_t taken = 0;
  records::answer_rows_each(answer.root(), [&taken](records::JsonPlace row) {
    Json built = row.to_json();
    benchmark::DoNotOptimize(built);
    ++taken;
  });
  return taken;
}

// The peak above idle of `work` over the iterations, against the goal for
// one answer; `work` gives a count for the counter named `counted`, or a
// failure text.
template <class Work>
void one_answer_peak_measured(benchmark::State& state, const char* counted, Work work) {
  double worst_mib = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    const std::int64_t idle_kib = idle_kib_now();
    if (idle_kib < 0 || !arenas_limited) state.SkipWithError("cannot set up the allocator or reset the peak");
    {
      std::expected<std::size_t, std::string> done = work();
      if (!done) {
        state.SkipWithError(("the answer did not come: " + done.error()).c_str());
        return;
      }
      count = *done;
    }
    worst_mib = std::max(worst_mib, static_cast<double>(bench::status_kib("VmHWM:") - idle_kib) / 1024.0);
  }
  state.counters["peak_above_idle_mib"] = worst_mib;
  state.counters[counted] = static_cast<double>(count);
  if (worst_mib >= one_answer_goal_mib)
    state.SkipWithError(fmt::format("peak {:.1f} MiB above idle", worst_mib).c_str());
}

// One answer at the limit, fetched by `fetch` (an answer or a failure text)
// and read as the product list reads it.
template <class Fetch>
void one_answer_measured(benchmark::State& state, Fetch fetch) {
  one_answer_peak_measured(state, "rows_taken", [&fetch]() -> std::expected<std::size_t, std::string> {
    std::expected<records::JsonAnswer, std::string> answer = fetch();
    if (!answer) return std::unexpected(answer.error());
    return rows_taken(*answer);
  });
}

void cloud_answer_at_limit(benchmark::State& state, bool rows) {
  const ChildFake peer = cloud_answer_peer(rows);
  if (peer.told().size() < 2) {
    state.SkipWithError("the cloud API fake did not start");
    return;
  }
  accounting::cloud_api::ArdenoApiEndpoint endpoint;
  endpoint.host = vontrel::testing::ardeno_api_test_host;
  endpoint.ca_file = peer.told()[0];
  endpoint.connect_to = {peer.told()[1]};
  endpoint.timeout = std::chrono::minutes(5);
  const accounting::cloud_api::ArdenoApi api(
      [&endpoint]() -> Result<accounting::cloud_api::ArdenoApiEndpoint> { return endpoint; },
      [] { return std::filesystem::path(); });
  const accounting::cloud_api::ArdenoApiCredentials credentials{accounting::cloud_api::testing::test_access_key,
                                                                accounting::cloud_api::testing::test_secret_key};
  one_answer_measured(state, [&]() -> std::expected<records::JsonAnswer, std::string> {
    auto answer = api.get("/stockitem/", credentials);
    if (!answer) return std::unexpected(answer.error().message);
    return std::move(*answer);
  });
}

void unannounced_answer_at_limit(benchmark::State& state) {
  const FixedAnswerPeer peer(answer_text(true, accounting::cloud_api::ardeno_answer_limit - 1024));
  one_answer_measured(state, [&]() -> std::expected<records::JsonAnswer, std::string> {
    http_api::ClientRequest request;
    request.method = "GET";
    request.url = peer.url();
    request.timeout = std::chrono::minutes(5);
    auto reply = http_api::http_send_collect(request, accounting::cloud_api::ardeno_answer_limit);
    if (!reply) return std::unexpected(reply.error().text);
    std::shared_ptr<void> bytes = std::make_shared<http_api::AnswerBytes>(std::move(reply->answer_bytes));
    auto answer = records::JsonAnswer::read(std::move(reply->text), std::move(bytes));
    if (!answer) return std::unexpected(answer.error().text());
    return std::move(*answer);
  });
}

// MyInvois's raw document at its limit, as small numbers (the costliest
// shape to build whole), through the validation and the route's writing of
// its reply, which passes the document on whole as lhdnRaw.
void BM_MyInvoisRawDocumentAtLimit(benchmark::State& state) {
  const ChildFake peer([](const ChildFake::Tell& tell) {
    const std::string body = answer_text(false, einvoice::myinvois_answer_limit - 1024);
    vontrel::testing::FakeMyInvois fake;
    fake.accept_credentials(bench_client_id, bench_client_secret);
    fake.raw_document("U-BENCH", vontrel::testing::FakeReply{200, "application/json", body});
    std::vector<std::string> lines{fake.ca_file()};
    for (const std::string& mapping : fake.connect_to()) lines.push_back(mapping);
    tell(lines);
  });
  if (peer.told().size() < 2) {
    state.SkipWithError("the MyInvois fake did not start");
    return;
  }
  einvoice::MyInvoisSettings settings;
  settings.hosts = {vontrel::testing::myinvois_production_host,
                    vontrel::testing::myinvois_sandbox_host,
                    "portal.myinvois.test",
                    "preprod-portal.myinvois.test",
                    "",
                    ""};
  settings.ca_file = peer.told()[0];
  settings.connect_to.assign(peer.told().begin() + 1, peer.told().end());
  const accounting::cloud_api::ArdenoApi api(
      []() -> Result<accounting::cloud_api::ArdenoApiEndpoint> { return fail("no cloud API here"); },
      [] { return std::filesystem::path(); });
  const accounting::AccountingLoginDefaults login;
  const Json body = {{"uuid", "U-BENCH"}, {"irbmClientId", bench_client_id}, {"irbmClientSecret", bench_client_secret}};
  one_answer_peak_measured(state, "reply_bytes", [&]() -> std::expected<std::size_t, std::string> {
    einvoice::EinvoiceAnswer answer = einvoice::einvoice_validate(settings, {api, login}, {}, body);
    const http_api::Response reply = http_api::json_response(answer.status, answer.body, answer.passed_on);
    if (!answer.passed_on) return std::unexpected(reply.body.substr(0, 500));
    return reply.body.size();
  });
}

// Tangent 360's answer to the hourly sales at the malls' limit, as small
// numbers, through the submission and the route's writing of its reply,
// which passes the answer on whole as result.
void BM_TangentAnswerAtLimit(benchmark::State& state) {
  constexpr const char* user = "bench-user";
  constexpr const char* password = "bench-password";
  const ChildFake peer([&](const ChildFake::Tell& tell) {
    const std::string body = answer_text(false, mall_reporting::mall_answer_limit - 1024);
    vontrel::testing::FakeMallServices fake;
    fake.tangent_login(user, password);
    fake.sales_hourly_reply(vontrel::testing::FakeReply{200, "application/json", body});
    tell({fake.ca_file(), fake.base_url(vontrel::testing::tangent_sunway_host)});
  });
  if (peer.told().size() < 2) {
    state.SkipWithError("the mall services' fake did not start");
    return;
  }
  mall_reporting::MallServiceSettings settings;
  settings.tangent.sunway_malls = peer.told()[1];
  settings.ca_file = peer.told()[0];
  settings.timeout = std::chrono::minutes(5);
  const mall_reporting::TenantSubmitServices services{
      [settings]() -> Result<mall_reporting::MallServiceSettings> { return settings; }, platform::system_wall_clock()};
  const Json body = {{"reportType", "Tangent 360"}, {"tenantId", "50100902"},        {"userId", user},
                     {"password", password},        {"mall", "Sunway Pyramid Mall"}, {"submitMode", ""}};
  one_answer_peak_measured(state, "reply_bytes", [&]() -> std::expected<std::size_t, std::string> {
    mall_reporting::TenantSubmitReply answer = mall_reporting::tenant_sales_submit(body, services);
    const http_api::Response reply = http_api::json_response(answer.status, answer.body, answer.passed_on);
    if (!answer.passed_on) return std::unexpected(reply.body.substr(0, 500));
    return reply.body.size();
  });
}

void BM_CloudAnswerAtLimitRows(benchmark::State& state) { cloud_answer_at_limit(state, true); }
void BM_CloudAnswerAtLimitRowsUnannounced(benchmark::State& state) { unannounced_answer_at_limit(state); }
void BM_CloudAnswerAtLimitNumbers(benchmark::State& state) { cloud_answer_at_limit(state, false); }

void BM_SixtyFourEndlessPeers(benchmark::State& state) {
  const std::size_t limits[] = {accounting::cloud_api::ardeno_answer_limit, einvoice::myinvois_answer_limit,
                                mall_reporting::mall_answer_limit, payments::gateway_answer_limit};
  std::vector<std::unique_ptr<testing::EndlessHttpPeer>> peers;
  for (int n = 0; n < 4; ++n) peers.push_back(std::make_unique<testing::EndlessHttpPeer>());
  double worst_mib = 0;
  std::atomic<int> refused_by_budget{0};
  std::atomic<int> refused_at_limit{0};
  for (auto _ : state) {
    const std::int64_t idle_kib = idle_kib_now();
    if (idle_kib < 0 || !arenas_limited) state.SkipWithError("cannot set up the allocator or reset the peak");
    std::vector<std::thread> calls;
    for (int n = 0; n < 64; ++n) {
      calls.emplace_back([&, n] {
        http_api::ClientRequest request;
        request.method = "GET";
        request.url = peers[n % 4]->url();
        request.timeout = std::chrono::minutes(5);
        auto reply = http_api::http_send_collect(request, limits[n % 4]);
        if (!reply && reply.error().text.starts_with("Outside answers exceed")) ++refused_by_budget;
        if (!reply && reply.error().text.starts_with("response exceeds")) ++refused_at_limit;
      });
    }
    for (auto& call : calls) call.join();
    worst_mib = std::max(worst_mib, static_cast<double>(bench::status_kib("VmHWM:") - idle_kib) / 1024.0);
  }
  state.counters["peak_above_idle_mib"] = worst_mib;
  state.counters["refused_by_budget"] = refused_by_budget.load();
  state.counters["refused_at_limit"] = refused_at_limit.load();
  state.counters["budget_mib"] = static_cast<double>(http_api::outside_answer_budget_bytes) / (1024.0 * 1024.0);
  if (worst_mib >= endless_goal_mib) state.SkipWithError(fmt::format("peak {:.1f} MiB above idle", worst_mib).c_str());
}

BENCHMARK(BM_CloudAnswerAtLimitRows)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CloudAnswerAtLimitRowsUnannounced)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CloudAnswerAtLimitNumbers)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MyInvoisRawDocumentAtLimit)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TangentAnswerAtLimit)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixtyFourEndlessPeers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
