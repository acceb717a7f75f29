// Outside peers whose answer never ends, served through a running local API
// server: the backup upload proxy (its answer limit 1 MiB) and the hosted
// server forwarding of a legacy data-sync path (16 MiB). Each request must
// fail at its limit while the peer is still sending; "peak_above_idle_mib"
// is the process's peak resident size above idle meanwhile. The goal: under
// 64 MiB for each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_api/fallback.hpp"
#include "http_api/hosted.hpp"
#include "http_api/http_client.hpp"
#include "http_api/server.hpp"
#include "http_api/upload_proxy.hpp"
#include "peak_memory.hpp"
#include "testing/endless_http_peer.hpp"
#include "testing/ports.hpp"

namespace {

using namespace vontrel;

constexpr double peak_goal_mib = 64;

// The local server with both routes, its hosted base and upload base the
// endless peer.
std::unique_ptr<http_api::Server> server_for(const testing::EndlessHttpPeer& peer) {
  http_api::Router router;
  http_api::UploadProxySettings upload;
  upload.default_base = peer.url("/cloud");
  if (!http_api::add_upload_proxy_routes(router, upload)) return nullptr;
  http_api::HostedSettings hosted;
  hosted.default_base = peer.url("/hosted");
  http_api::fallback_install(router, hosted);
  http_api::ServerOptions options;
  options.first_port = options.last_port = testing::free_port();
  options.log = [](std::string_view) {};
  auto server = http_api::http_api_router(std::move(router), std::move(options));
  return server ? std::move(*server) : nullptr;
}

void endless_peer_peak(benchmark::State& state, const char* path, const char* expected) {
  testing::EndlessHttpPeer peer;
  auto server = peer.ok() ? server_for(peer) : nullptr;
  if (!server) {
    state.SkipWithError("cannot start the peer or the server");
    return;
  }
  double worst_mib = 0;
  for (auto _ : state) {
    if (!bench::peak_reset()) state.SkipWithError("cannot reset the peak resident size");
    const std::int64_t idle_kib = bench::status_kib("VmRSS:");
    http_api::ClientRequest request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}{}", server->port(), path);
    request.headers.add("x-vontrel-token", server->token());
    request.headers.add("content-type", "application/json");
    request.body = "{}";
    request.timeout = std::chrono::minutes(5);
    auto reply = http_api::http_send_collect(request, 1024 * 1024);
    const double above_idle_mib = static_cast<double>(bench::status_kib("VmHWM:") - idle_kib) / 1024.0;
    if (!reply || reply->text.find(expected) == std::string::npos) {
      state.SkipWithError(
          ("the request did not fail at its limit: " + (reply ? reply->text : reply.error().text)).c_str());
      return;
    }
    worst_mib = std::max(worst_mib, above_idle_mib);
  }
  state.counters["peak_above_idle_mib"] = worst_mib;
  state.counters["peer_abandoned"] = static_cast<double>(peer.abandoned());
  if (worst_mib >= peak_goal_mib) state.SkipWithError(fmt::format("peak {:.1f} MiB above idle", worst_mib).c_str());
}

void BM_EndlessUploadServicePeak(benchmark::State& state) {
  endless_peer_peak(state, "/upload_database", "response exceeds 1048576 bytes");
}

void BM_EndlessHostedServerPeak(benchmark::State& state) {
  endless_peer_peak(state, "/upload_settings", "response exceeds 16777216 bytes");
}

BENCHMARK(BM_EndlessUploadServicePeak)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EndlessHostedServerPeak)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
