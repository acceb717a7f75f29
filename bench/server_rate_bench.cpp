// Requests a second of GET /health on 1 and on 200 keep-alive connections,
// from wrk, against a one-worker nginx answering the same text from its own
// configuration on another free loopback port of the same machine. Pairs
// run alternately, each side first in turn; "ratio_*" is the server's rate
// over nginx's (the target: at least 1 at both).
//
// nginx and wrk come from Debian's packages unpacked into a folder of their
// own, never installed (installing nginx would enable a service):
// bench/http-bench-tools DIR, then VONTREL_BENCH_TOOLS=DIR.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_api/core_routes.hpp"
#include "http_api/http_client.hpp"
#include "http_api/server.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/process.hpp"
#include "platform/core/temp_files.hpp"
#include "testing/ports.hpp"

namespace vontrel::http_api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view health_text = R"({"ok":true,"status":"OK","server":"deskshell-direct"})";
constexpr auto run_length = std::chrono::seconds(3);

// Where the unpacked packages are; empty when not given.
fs::path tools_folder() {
  const char* named = std::getenv("VONTREL_BENCH_TOOLS");
  return named ? fs::path(named) : fs::path();
}

std::vector<std::pair<std::string, std::string>> tools_environment(const fs::path& tools) {
  return {{"LD_LIBRARY_PATH", (tools / "usr/lib/x86_64-linux-gnu").string()}};
}

std::string nginx_configuration(const fs::path& folder, std::uint16_t port) {
  const std::string at = folder.string();
  return fmt::format(R"(worker_processes 1;
daemon off;
master_process off;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  fastcgi_temp_path {0}/fastcgi;
  uwsgi_temp_path {0}/uwsgi;
  scgi_temp_path {0}/scgi;
  keepalive_requests 1000000000;
  server {{
    listen 127.0.0.1:{1};
    location = /health {{
      default_type application/json;
      return 200 '{2}';
    }}
  }}
}}
)",
                     at, port, health_text);
}

// Waits until the port answers /health (or gives up).
bool answers(std::uint16_t port) {
  for (int look = 0; look < 200; ++look) {
    ClientRequest request;
    request.method = "GET";
    request.url = fmt::format("http://127.0.0.1:{}/health", port);
    request.timeout = std::chrono::seconds(2);
    auto reply = http_send_collect(request, 1024 * 1024);
    if (reply && reply->status == 200 && reply->text == health_text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// wrk's requests a second, or why there are none.
std::optional<double> wrk_rate(const fs::path& tools, std::uint16_t port, int connections, std::string& failure) {
  platform::ProcessSpec wrk_run;
  wrk_run.program = tools / "usr/bin/wrk";
  wrk_run.arguments = {"-t",
                       connections == 1 ? "1" : "2",
                       "-c",
                       std::to_string(connections),
                       "-d",
                       fmt::format("{}s", run_length.count()),
                       fmt::format("http://127.0.0.1:{}/health", port)};
  wrk_run.output = platform::Stream::pipe;
  wrk_run.errors = platform::Stream::pipe;
  wrk_run.environment = tools_environment(tools);
  auto outcome = platform::run_process(wrk_run, {}, std::chrono::seconds(60));
  if (!outcome) {
    failure = outcome.error().message;
    return std::nullopt;
  }
  const std::string& out = outcome->output;
  const auto at = out.find("Requests/sec:");
  if (outcome->exit_code != 0 || at == std::string::npos || out.find("Non-2xx") != std::string::npos ||
      out.find("Socket errors") != std::string::npos) {
    failure = fmt::format("wrk: {} {}", out, outcome->errors);
    return std::nullopt;
  }
  return std::strtod(out.c_str() + at + std::string_view("Requests/sec:").size(), nullptr);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A one-worker nginx answering /health on `port`, its configuration and
// temporary folders in `folder`.
Result<platform::ChildProcess> start_nginx(const fs::path& tools, const fs::path& folder, std::uint16_t port) {
  for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"}) fs::create_directory(folder / sub);
  if (auto written = platform::write_file_atomically(folder / "nginx.conf", nginx_configuration(folder, port));
      !written) {
    return std::unexpected(written.error());
  }
  platform::ProcessSpec nginx_start;
  nginx_start.program = tools / "usr/sbin/nginx";
  nginx_start.arguments = {
      "-p", folder.string(), "-e", (folder / "error.log").string(), "-c", (folder / "nginx.conf").string()};
  nginx_start.environment = tools_environment(tools);
  nginx_start.ends_with_parent = true;
  return platform::start_process(nginx_start);
}

// This server with its core routes on a free loopback port.
Result<std::unique_ptr<Server>> start_health_server() {
  Router router;
  OAuthResultSlot oauth;
  if (!add_core_routes(router, oauth)) return fail("cannot add the core routes");
  ServerOptions options;
  options.first_port = testing::free_port();
  options.last_port = options.first_port;
  options.log = [](std::string_view) {};
  return http_api_router(std::move(router), std::move(options));
}

// The rates of the pairs, this server's and nginx's, and their ratios.
struct PairRates {
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
};

// Runs `pairs` pairs of wrk runs, the side that goes first alternating;
// the reason to stop, if any.
std::optional<std::string> run_rate_pairs(const fs::path& tools, std::uint16_t our_port, std::uint16_t nginx_port,
                                          int connections, int pairs, PairRates& rates_seen) {
  for (int pair = 0; pair < pairs; ++pair) {
    double rates[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const int who = (side + pair) % 2;  // 0: this server, 1: nginx
      std::string failure;
      auto rate = wrk_rate(tools, who == 0 ? our_port : nginx_port, connections, failure);
      if (!rate) return failure;
      rates[who] = *rate;
    }
    rates_seen.ours.push_back(rates[0]);
    rates_seen.theirs.push_back(rates[1]);
    rates_seen.ratios.push_back(rates[0] / rates[1]);
  }
  return std::nullopt;
}

void BM_HealthRate(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const int pairs = static_cast<int>(state.range(1));
  const fs::path tools = tools_folder();
  if (tools.empty() || !fs::exists(tools / "usr/sbin/nginx") || !fs::exists(tools / "usr/bin/wrk")) {
    return state.SkipWithError("VONTREL_BENCH_TOOLS must name a folder made by bench/http-bench-tools");
  }
  auto folder = platform::create_private_temp_folder("vontrel-nginx-");
  if (!folder) return state.SkipWithError(folder.error().message.c_str());
  const std::uint16_t nginx_port = testing::free_port();
  auto nginx = start_nginx(tools, *folder, nginx_port);
  if (!nginx) return state.SkipWithError(nginx.error().message.c_str());
  auto server = start_health_server();
  if (!server) return state.SkipWithError(server.error().message.c_str());
  if (!answers(nginx_port) || !answers((*server)->port())) return state.SkipWithError("a server does not answer");

  PairRates rates;
  for (auto _ : state) {
    if (auto failed = run_rate_pairs(tools, (*server)->port(), nginx_port, connections, pairs, rates)) {
      return state.SkipWithError(failed->c_str());
    }
  }
  nginx->kill_and_wait();
  state.counters["ours_rps_median"] = median(rates.ours);
  state.counters["nginx_rps_median"] = median(rates.theirs);
  state.counters["ratio_min"] = *std::min_element(rates.ratios.begin(), rates.ratios.end());
  state.counters["ratio_median"] = median(rates.ratios);
  state.counters["ratio_max"] = *std::max_element(rates.ratios.begin(), rates.ratios.end());
  fs::remove_all(*folder);
}

BENCHMARK(BM_HealthRate)->Args({1, 11})->Args({200, 11})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vontrel::http_api
