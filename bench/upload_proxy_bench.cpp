// An 80 MiB backup upload through the proxy route of a running local API
// server, to a plain loopback service that reads and drops what it gets.
// The sender streams its body from a small buffer and the service keeps
// nothing, so the process's peak memory above idle is what the proxy holds.
// The goal: under 1.5 times the body size ("peak_over_body" < 1.5).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "http_api/server.hpp"
#include "http_api/upload_proxy.hpp"
#include "peak_memory.hpp"
#include "testing/ports.hpp"

namespace {

using namespace vontrel;

// Taken from the proxy's own constant, so the Content-Length sent and the ratio's divisor follow
// it when the limit changes.
constexpr std::size_t upload_size = http_api::upload_body_limit;
// Sender, service and proxy share one process, so this buffer stays small against the body to keep
// the two ends' share of the measured peak low.
constexpr std::size_t chunk_size = 64 * 1024;

// The address is left at port 0, so the kernel picks a free port, which goes back to the caller in
// `port`. On a failed bind or listen the result is -1 and `port` is untouched; otherwise the
// caller owns the descriptor.
int loopback_listener(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  // The chosen port is known only after the bind, so the address is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
    // closed into an error result; without it SIGPIPE would end the whole bench.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes, so it relies on the request asking for "Connection: close"; a
// kept-open connection would hold it here.
std::string receive_all(int fd) {
  std::string out;
  std::array<char, 4096> buffer;
  for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) out.append(buffer.data(), n);
  return out;
}

// The upload service: one connection, its body read and dropped, then 200.
void discarding_service(int listener) {
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  std::string head;
  std::array<char, chunk_size> buffer;
  std::size_t body_left = 0;
  while (true) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    // The head may come in several pieces, so it is gathered until the blank line shows up; the
    // last piece may already carry body bytes.
    head.append(buffer.data(), n);
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto length = head.find("Content-Length: ");
    if (length == std::string::npos) length = head.find("content-length: ");
    // Both spellings of the name, with colon and space, are 16 characters long, and stoull stops
    // at the carriage return after the digits.
    body_left = std::stoull(head.substr(length + 16));
    // Body bytes that came with the head are counted off: with 1,000 bytes gathered and the blank
    // line at 196, 800 of them are body.
    body_left -= head.size() - (end + 4);
    break;
  }
  while (body_left > 0) {
    ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), body_left), 0);
    if (n <= 0) break;
    body_left -= static_cast<std::size_t>(n);
  }
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                            "Connection: close\r\n\r\n{\"ok\":true}";
  send_all(fd, reply.data(), reply.size());
  ::close(fd);
}

void BM_UploadProxyPeakMemory(benchmark::State& state) {
  http_api::Router router;
  if (!http_api::add_upload_proxy_routes(router, http_api::UploadProxySettings{})) {
    state.SkipWithError("routes");
    return;
  }
  std::uint16_t api_port = 0;
  // The probe only finds a free port number; it is closed before the server starts, so that the
  // server can bind the same port.
  int probe = loopback_listener(api_port);
  ::close(probe);
  http_api::ServerOptions options;
  options.first_port = options.last_port = api_port;
  options.log = [](std::string_view) {};
  auto server = http_api::http_api_router(std::move(router), std::move(options));
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  // One zeroed chunk is sent over and over, so the sender never holds the body as a whole.
  const std::array<char, chunk_size> chunk{};
  double worst_ratio = 0;
  for (auto _ : state) {
    std::uint16_t service_port = 0;
    int listener = loopback_listener(service_port);
    // The listener already queues connections, so the proxy may connect before this thread reaches
    // its accept.
    std::thread service(discarding_service, listener);
    // The peak is reset in each iteration, before the idle size is read; otherwise an earlier
    // upload's peak would count again.
    if (!bench::peak_reset()) state.SkipWithError("cannot reset the peak resident size");
    const std::int64_t idle_kib = bench::status_kib("VmRSS:");

    int fd = testing::loopback_connection((*server)->port());
    const std::string head = fmt::format(
        "POST /upload_database HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nx-vontrel-token: {}\r\n"
        "x-vontrel-cloud-base: http://127.0.0.1:{}\r\ncontent-type: application/octet-stream\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n",
        (*server)->port(), (*server)->token(), service_port, upload_size);
    bool sent = send_all(fd, head.data(), head.size());
    // The last piece may be shorter than a chunk, and the same minimum is taken off `left`, so the
    // unsigned count ends at 0 instead of wrapping.
    for (std::size_t left = upload_size; sent && left > 0; left -= std::min(left, chunk.size()))
      sent = send_all(fd, chunk.data(), std::min(left, chunk.size()));
    const std::string reply = receive_all(fd);
    ::close(fd);
    service.join();
    ::close(listener);
    if (!sent || reply.rfind("HTTP/1.1 200", 0) != 0) state.SkipWithError(("upload failed: " + reply).c_str());

    // Both figures are in KiB, hence the factor 1024. A peak 60 MiB above idle for an 80 MiB body
    // gives a ratio of 0.75.
    const double above_idle = static_cast<double>(bench::status_kib("VmHWM:") - idle_kib) * 1024.0;
    worst_ratio = std::max(worst_ratio, above_idle / static_cast<double>(upload_size));
  }
  state.counters["peak_over_body"] = worst_ratio;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * upload_size));
  if (worst_ratio >= 1.5) state.SkipWithError(fmt::format("peak memory {:.2f} times the body", worst_ratio).c_str());
}

// The proxy and the service work on other threads, so wall time is reported rather than this
// thread's CPU time.
BENCHMARK(BM_UploadProxyPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
