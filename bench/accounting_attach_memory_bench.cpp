// The process's anonymous memory an attach leaves behind. The Firebird
// client library keeps memory of its own for every attach that it never
// gives back, outside the allocator's count: its share is measured alone,
// with the library's bare attach and detach and nothing of the program
// around them, and beside it the program's attach and detach of the same
// login and its whole operation (its connect, one read, its detach), whose
// own allocations are freed again, with the time of each. The bare attach's
// time against the program's is what the program adds to an attach. Needs the Firebird test server
// (scripts/peers/firebird).
//
//   accounting_attach_memory_bench [attaches]   (default 4000)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting_operation.hpp"
#include "bare_attach.hpp"
#include "firebird/firebird_test_database.hpp"
#include "peak_memory.hpp"

namespace {

using vontrel::accounting::AccountingDbSettings;

// The program's attach and its detach, nothing run.
bool attach(const AccountingDbSettings& settings) {
  auto connection = vontrel::accounting::ardenoacc_connect(settings);
  if (!connection) std::fprintf(stderr, "%s\n", connection.error().message.c_str());
  return connection.has_value();
}

struct Figures {
  double bytes = -1;  // the anonymous memory's growth an attach
  double ms = -1;     // an attach's time
};

// Over `attaches` after a warm-up of a tenth of them.
Figures per_attach(const std::function<bool()>& attach, int attaches) {
  for (int i = 0; i < attaches / 10; ++i)
    if (!attach()) return {};
  const std::int64_t before = vontrel::bench::status_kib("RssAnon:");
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < attaches; ++i)
    if (!attach()) return {};
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  const std::int64_t after = vontrel::bench::status_kib("RssAnon:");
  return {static_cast<double>(after - before) * 1024.0 / attaches, took.count() / attaches};
}

}  // namespace

int main(int argc, char** argv) {
  const int attaches = argc > 1 ? std::stoi(argv[1]) : 4000;
  if (!vontrel::testing::firebird_test_server_reachable()) {
    std::fprintf(stderr, "the Firebird test server is not running (scripts/peers/firebird start)\n");
    return 1;
  }
  auto db = vontrel::testing::FirebirdTestDatabase::create({"schema.sql"});
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  const auto bare = vontrel::bench::BareAttach::open();
  if (!bare) return 1;
  const AccountingDbSettings settings = db->settings();
  const Figures library = per_attach([&] { return bare->once(settings); }, attaches);
  const Figures program_attach = per_attach([&] { return attach(settings); }, attaches);
  const Figures program = per_attach([&] { return vontrel::bench::accounting_operation(settings); }, attaches);
  // The bare attach once more, so that a drift of the machine over the run
  // shows.
  const Figures library_again = per_attach([&] { return bare->once(settings); }, attaches);
  std::printf("{\"attaches\": %d, \"client_library_attach\": {\"anonymous_bytes\": %.1f, \"ms\": %.3f}, "
              "\"program_attach\": {\"anonymous_bytes\": %.1f, \"ms\": %.3f}, "
              "\"program_operation\": {\"anonymous_bytes\": %.1f, \"ms\": %.3f}, "
              "\"client_library_attach_again\": {\"anonymous_bytes\": %.1f, \"ms\": %.3f}}\n",
              attaches, library.bytes, library.ms, program_attach.bytes, program_attach.ms, program.bytes, program.ms,
              library_again.bytes, library_again.ms);
  return library.ms < 0 || program_attach.ms < 0 || program.ms < 0 || library_again.ms < 0 ? 1 : 0;
}
