// What outside answers cost the process's memory ("peak_above_idle_mib"):
// - one answer just within the cloud API's 64 MiB limit, read by the HTTP
//   client and parsed by the limited reader as the cloud API client does,
//   as rows of records and as an array of small numbers (the reader's
//   costliest shape), with and without an announced length; goal: under
//   256 MB above idle;
// - 64 calls at once against peers whose answers never end, 16 each with
//   the limits of the cloud API, MyInvois, the malls and the terminals;
//   goal: under 512 MB above idle, the calls past the program's budget
//   refused ("refused_by_budget").
// The fixed answer is served by a child process, so that only the client's
// side counts. The allocator is set up as the program sets it up.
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
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "einvoice/myinvois_client.hpp"
#include "http_api/answer_budget.hpp"
#include "http_api/http_client.hpp"
#include "mall_reporting/mall_service_call.hpp"
#include "payments/gateway_reply.hpp"
#include "platform/core/memory.hpp"
#include "peak_memory.hpp"
#include "records/json_text.hpp"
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

// A child process that answers every request with `body`, announced or
// ended by the connection's close. Stops with the object.
class FixedAnswerPeer {
 public:
  FixedAnswerPeer(const std::string& body, bool announced) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0) return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    child_ = ::fork();
    if (child_ == 0) serve(body, announced);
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
  [[noreturn]] void serve(const std::string& body, bool announced) {
    const std::string head = announced ? fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                     "Content-Length: {}\r\nConnection: close\r\n\r\n",
                                                     body.size())
                                       : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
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

void one_answer_at_limit(benchmark::State& state, bool rows, bool announced) {
  const std::size_t limit = accounting::cloud_api::ardeno_answer_limit;
  std::unique_ptr<FixedAnswerPeer> peer;
  {
    const std::string body = answer_text(rows, limit - 1024);
    peer = std::make_unique<FixedAnswerPeer>(body, announced);
  }
  double worst_mib = 0;
  for (auto _ : state) {
    const std::int64_t idle_kib = idle_kib_now();
    if (idle_kib < 0 || !arenas_limited) state.SkipWithError("cannot set up the allocator or reset the peak");
    {
      http_api::ClientRequest request;
      request.method = "GET";
      request.url = peer->url();
      request.timeout = std::chrono::minutes(5);
      auto reply = http_api::http_send_collect(request, limit);
      if (!reply) {
        state.SkipWithError(("the answer did not come: " + reply.error().text).c_str());
        return;
      }
      auto parsed = records::read_json_text(reply->text);
      if (!parsed || !parsed->is_array()) {
        state.SkipWithError("the answer did not parse");
        return;
      }
      benchmark::DoNotOptimize(parsed->size());
    }
    worst_mib = std::max(worst_mib, static_cast<double>(bench::status_kib("VmHWM:") - idle_kib) / 1024.0);
  }
  state.counters["peak_above_idle_mib"] = worst_mib;
  if (worst_mib >= one_answer_goal_mib) state.SkipWithError(fmt::format("peak {:.1f} MiB above idle", worst_mib).c_str());
}

void BM_CloudAnswerAtLimitRows(benchmark::State& state) { one_answer_at_limit(state, true, true); }
void BM_CloudAnswerAtLimitRowsUnannounced(benchmark::State& state) { one_answer_at_limit(state, true, false); }
void BM_CloudAnswerAtLimitNumbers(benchmark::State& state) { one_answer_at_limit(state, false, true); }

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
BENCHMARK(BM_SixtyFourEndlessPeers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
