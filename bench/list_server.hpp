#pragma once
// The stock and stock item routes served by a child process of the
// benchmark, set up as the program sets itself up, so that a list's time is
// from the request to the last byte (the connect included) and its memory
// is the server's own, not the client's copy of the answer. The child is this same
// executable started again with VONTREL_BENCH_LIST_SERVER naming how its
// allocator is set up ("program", "default" or "trim").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/stock_documents/routes.hpp"
#include "accounting/stock_items/routes.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/http_client.hpp"
#include "http_api/server.hpp"
#include "http_route_bench.hpp"
#include "platform/core/memory.hpp"
#include "shared/blocking_pool.hpp"

namespace vontrel::bench {

inline constexpr const char* list_server_variable = "VONTREL_BENCH_LIST_SERVER";
// Words to run the child server under, e.g. "valgrind --tool=callgrind":
// its instruction count does not depend on the machine's load.
inline constexpr const char* list_server_tool_variable = "VONTREL_BENCH_LIST_SERVER_TOOL";

// The child's side: serves until its standard input closes. Returns the
// exit status.
inline int list_server_main(std::string_view mode) {
  if (mode == "program" && !platform::malloc_arenas_limit(platform::program_malloc_arenas)) return 3;
  const accounting::AccountingLoginDefaults login = bench_login();
  accounting::stock_items::UdfFieldsOnce udf_fields;
  accounting::cloud_api::ArdenoApi api([] { return Result<accounting::cloud_api::ArdenoApiEndpoint>(fail("none")); },
                                       [] { return std::filesystem::temp_directory_path(); });
  http_api::Router router;
  if (!accounting::stock_items::add_routes(router, login, udf_fields, api)) return 4;
  if (!accounting::stock_documents::add_routes(router, login, api)) return 4;
  http_api::ServerOptions options;
  options.log = [](std::string_view) {};
  if (mode == "trim") {
    // Each handler on the program's blocking pool, then every arena's free
    // memory handed back.
    options.blocking = [](std::function<void()> job) {
      shared::blocking_pool().run_then(
          [job = std::move(job)] {
            job();
            (void)platform::malloc_free_memory_release();
          },
          [](Result<void>) {});
    };
  }
  auto server = http_api::http_api_router(std::move(router), std::move(options));
  if (!server) return 5;
  std::printf("%u %s\n", static_cast<unsigned>((*server)->port()), (*server)->token().c_str());
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  (*server)->stop();
  std::_Exit(0);
}

// The parent's side.
class ListServer {
 public:
  static std::optional<ListServer> start(const char* mode, std::string& failure) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
      failure = "pipe";
      return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::setenv(list_server_variable, mode, 1);
      // A tool to run the server under (an instruction counter, a
      // profiler), given as the words that come before the program.
      if (const char* tool = std::getenv(list_server_tool_variable)) {
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
          self[length] = '\0';
          const std::string command = fmt::format("exec {} {}", tool, self);
          ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        }
        std::_Exit(127);
      }
      ::execl("/proc/self/exe", "product_list_server", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    ListServer server;
    server.pid_ = pid;
    server.input_ = to_child[1];
    std::string line;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from_child[0]);
    const auto space = line.find(' ');
    if (space == std::string::npos) {
      failure = fmt::format("the list server did not start ({})", line);
      return std::nullopt;
    }
    server.port_ = static_cast<std::uint16_t>(std::stoul(line.substr(0, space)));
    server.token_ = line.substr(space + 1);
    return server;
  }

  ListServer(ListServer&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        input_(std::exchange(other.input_, -1)),
        port_(other.port_),
        token_(std::move(other.token_)) {}
  ~ListServer() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // A "VmRSS:" or "VmHWM:" value of the server in KiB, or -1.
  std::int64_t status_kib(const char* field) const {
    std::ifstream status(fmt::format("/proc/{}/status", pid_));
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    return -1;
  }
  // The server's processor time so far (user and system), in seconds, or -1.
  double cpu_seconds() const {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid_));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends at the last ')': state
    // first, then utime and stime as the 12th and 13th.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
      if (i >= 12) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // Lets the server's peak resident size start again from the current one.
  bool peak_reset() const {
    std::ofstream refs(fmt::format("/proc/{}/clear_refs", pid_));
    refs << "5";
    return static_cast<bool>(refs);
  }

  // A POST of `body` to `path` on `db`, as the routes take it.
  http_api::ClientRequest request(const testing::FirebirdTestDatabase& db, std::string_view path,
                                  std::string_view body) const {
    return route_request(port_, token_, db, path, body);
  }
  // One POST over a fresh connection: the answer's size, or why it failed.
  std::expected<std::size_t, std::string> post(const testing::FirebirdTestDatabase& db, std::string_view path,
                                               std::string_view body) const {
    auto reply = http_api::http_send_collect(request(db, path, body), route_answer_limit);
    if (!reply) return std::unexpected(reply.error().text);
    if (reply->status != 200) return std::unexpected(fmt::format("{}: {}", reply->status, reply->text.substr(0, 300)));
    return reply->text.size();
  }
  // One whole product list.
  std::expected<std::size_t, std::string> list(const testing::FirebirdTestDatabase& db) const {
    return post(db, "/product_list", "{}");
  }

 private:
  ListServer() = default;
  pid_t pid_ = -1;
  int input_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

// The benchmark program's main: the child server when started as one, else
// the benchmarks.
inline int list_server_or_benchmarks_main(int argc, char** argv) {
  if (const char* mode = std::getenv(list_server_variable)) return list_server_main(mode);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vontrel::bench
