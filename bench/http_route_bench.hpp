#pragma once
// What a user of a route waits for: a local API server running the routes
// under test, one POST from the request to the last byte of its answer
// (the server's connect to the accounting database included), and the
// ratios of alternating pairs against a baseline timed in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/http_client.hpp"
#include "http_api/server.hpp"

namespace vontrel::bench {

// The login defaults of the test server; the routes read the rest of the
// connection from the request headers.
inline accounting::AccountingLoginDefaults bench_login() {
  accounting::AccountingLoginDefaults login;
  login.password = testing::firebird_test_password();
  return login;
}

// A cloud API client for routes that take one but are benchmarked against
// the database only: every call to it fails.
inline accounting::cloud_api::ArdenoApi no_cloud_api() {
  return accounting::cloud_api::ArdenoApi{
      []() -> Result<accounting::cloud_api::ArdenoApiEndpoint> { return fail("no cloud API here"); },
      [] { return std::filesystem::temp_directory_path(); }};
}

struct RouteServer {
  std::unique_ptr<http_api::Server> server;
  std::string failure;
};

// A server on a free loopback port with the routes that `add` binds.
inline RouteServer route_server(const std::function<Result<void>(http_api::Router&)>& add) {
  RouteServer made;
  http_api::Router router;
  if (auto added = add(router); !added) {
    made.failure = added.error().message;
    return made;
  }
  http_api::ServerOptions options;
  options.log = [](std::string_view) {};
  auto started = http_api::http_api_router(std::move(router), std::move(options));
  if (!started) {
    made.failure = started.error().message;
    return made;
  }
  made.server = std::move(*started);
  return made;
}

struct RouteAnswer {
  std::uint16_t status = 0;
  std::string text;
};

// Further request headers, sent after the connection's (a posting batch's
// name, for one).
using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// The most a route's answer may hold here: the largest lists the benches
// read stay far below it.
inline constexpr std::size_t route_answer_limit = 1024 * 1024 * 1024;

// A POST of `body` to the local server on `port` naming `db` in the
// connection headers, as the front end sends it. The body is borrowed.
inline http_api::ClientRequest route_request(std::uint16_t port, std::string_view token,
                                             const testing::FirebirdTestDatabase& db, std::string_view path,
                                             std::string_view body, const ExtraHeaders& extra = {}) {
  http_api::ClientRequest request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}{}", port, path);
  request.headers.add("x-vontrel-token", std::string(token));
  request.headers.add("Content-Type", "application/json");
  request.headers.add("x-ardenoacc-db-in", "2");
  request.headers.add("x-ardenoacc-server-ip", testing::firebird_test_server());
  request.headers.add("x-ardenoacc-db-filename", db.path());
  request.headers.add("x-ardenoacc-fb-user", "SYSDBA");
  request.headers.add("productid", "P1");
  request.headers.add("counterid", "C1");
  for (const auto& [name, value] : extra) request.headers.add(name, value);
  request.borrowed_body = body;
  request.timeout = std::chrono::minutes(10);
  return request;
}

// One such POST to `server`.
inline std::optional<RouteAnswer> route_post(const http_api::Server& server, const testing::FirebirdTestDatabase& db,
                                             std::string_view path, std::string_view body, std::string* failure,
                                             const ExtraHeaders& extra = {}) {
  auto reply = http_api::http_send_collect(route_request(server.port(), server.token(), db, path, body, extra),
                                           route_answer_limit);
  if (!reply) {
    *failure = reply.error().text;
    return std::nullopt;
  }
  return RouteAnswer{reply->status, std::move(reply->text)};
}

// The same, when anything but a 200 is a failure of the benchmark.
inline std::optional<std::string> route_post_ok(const http_api::Server& server, const testing::FirebirdTestDatabase& db,
                                                std::string_view path, std::string_view body,
                                                const ExtraHeaders& extra = {}) {
  std::string failure;
  auto answer = route_post(server, db, path, body, &failure, extra);
  if (!answer) return failure;
  if (answer->status != 200) return fmt::format("{} {}: {}", path, answer->status, answer->text.substr(0, 300));
  return std::nullopt;
}

inline double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The machine's load over the last minute, as the kernel reports it; 0
// when it cannot be read. Helpers share the machine, so each timing is
// shown beside it.
inline double machine_load() {
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  if (!(loadavg >> load)) return 0;
  return load;
}

// Seconds of the ours/baseline pairs of one benchmark, reported as the
// means and medians of each side and min, median and max of the pairs' ratios.
class PairTimes {
 public:
  void add(double ours, double baseline) {
    pairs_.emplace_back(ours, baseline);
    loads_.push_back(machine_load());
  }

  // Times both sides of pair number `run`, each answering the reason to
  // stop, if any; `after` (untimed) follows each side. The side that goes
  // first alternates, so neither always meets the other's garbage or a
  // cold cache.
  template <class Ours, class Baseline, class After>
  std::optional<std::string> run_pair(int run, Ours ours, Baseline baseline, After after) {
    const bool ours_first = run % 2 == 0;
    const bool turns[] = {ours_first, !ours_first};
    return run_turns(turns, ours, baseline, after);
  }

  // The same with each side run twice, in mirrored order (the side that
  // opens, the other twice, the first again; which one opens alternates),
  // and each side's time the mean of its two runs: the machine's load
  // drifting over the four runs (a build starting beside them, one
  // passing) then weighs on both sides alike instead of on the one that
  // happened to run in it.
  template <class Ours, class Baseline, class After>
  std::optional<std::string> run_mirrored_pair(int run, Ours ours, Baseline baseline, After after) {
    const bool ours_first = run % 2 == 0;
    const bool turns[] = {ours_first, !ours_first, !ours_first, ours_first};
    return run_turns(turns, ours, baseline, after);
  }
  template <class Ours, class Baseline>
  std::optional<std::string> run_pair(int run, Ours ours, Baseline baseline) {
    return run_pair(run, ours, baseline, [] { return std::optional<std::string>(); });
  }

  void report(benchmark::State& state, std::string_view ours_name, std::string_view baseline_name) const {
    if (pairs_.empty()) return;
    std::vector<double> ratios;
    double ours_total = 0;
    double baseline_total = 0;
    for (const auto& [ours, baseline] : pairs_) {
      ratios.push_back(ours / baseline);
      ours_total += ours;
      baseline_total += baseline;
    }
    // Each pair as it was timed, for a reader who compares two builds.
    std::string each;
    for (const auto& [ours, baseline] : pairs_) each += fmt::format(" {:.1f}/{:.1f}", ours * 1000, baseline * 1000);
    std::fprintf(stderr, "pairs (%s/%s ms):%s\n", std::string(ours_name).c_str(), std::string(baseline_name).c_str(),
                 each.c_str());
    std::ranges::sort(ratios);
    const double count = static_cast<double>(pairs_.size());
    state.counters["pairs"] = count;
    state.counters[fmt::format("{}_ms", ours_name)] = ours_total / count * 1000;
    state.counters[fmt::format("{}_ms", baseline_name)] = baseline_total / count * 1000;
    state.counters[fmt::format("{}_median_ms", ours_name)] = side_median(&std::pair<double, double>::first) * 1000;
    state.counters[fmt::format("{}_median_ms", baseline_name)] = side_median(&std::pair<double, double>::second) * 1000;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
  }

  // Every pair as it was timed, with the load when it ended, then the
  // targets the figures are read against, if any.
  void print_pairs(std::string_view title, std::string_view ours_name, std::string_view baseline_name,
                   std::string_view targets) const {
    fmt::print("{}: {} pairs ({} ms / {} ms, ratio, load)\n", title, pairs_.size(), ours_name, baseline_name);
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      const auto& [ours, baseline] = pairs_[i];
      fmt::print("  {:2}: {:8.1f} / {:8.1f}  {:.3f}  load {:.1f}\n", i + 1, ours * 1000, baseline * 1000,
                 ours / baseline, loads_[i]);
    }
    if (!targets.empty()) fmt::print("  targets: {}\n", targets);
    std::fflush(stdout);
  }

 private:
  // Runs the sides in the order `turns` gives (true: ours), and adds the
  // pair of each side's mean time.
  template <class Ours, class Baseline, class After>
  std::optional<std::string> run_turns(std::span<const bool> turns, Ours& ours, Baseline& baseline, After& after) {
    double totals[2] = {0, 0};
    int runs[2] = {0, 0};
    for (const bool ours_turn : turns) {
      const auto started = std::chrono::steady_clock::now();
      std::optional<std::string> stop = ours_turn ? ours() : baseline();
      if (stop) return stop;
      const int side = ours_turn ? 0 : 1;
      totals[side] += seconds_since(started);
      ++runs[side];
      if (std::optional<std::string> stop_after = after()) return stop_after;
    }
    add(totals[0] / runs[0], totals[1] / runs[1]);
    return std::nullopt;
  }

  // The median seconds of one side over the pairs.
  double side_median(double std::pair<double, double>::*side) const {
    std::vector<double> times;
    for (const auto& pair : pairs_) times.push_back(pair.*side);
    std::ranges::sort(times);
    return times[times.size() / 2];
  }

  std::vector<std::pair<double, double>> pairs_;
  std::vector<double> loads_;
};

}  // namespace vontrel::bench
