// The process's anonymous memory over many operations on the accounting
// database, each opening and closing its connection: with every operation
// attaching anew (the keeping off), and with the attachments kept between
// operations, as the program runs, with an operation's time in each. The Firebird client library keeps memory
// of its own for every attach that it never gives back, outside the
// allocator's count, so the first grows with the operations and the second
// stays level. Needs the Firebird test server (scripts/peers/firebird).
//
//   accounting_attach_memory_bench [operations]   (default 4000)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting/access/idle_attachments.hpp"
#include "firebird/firebird_test_database.hpp"
#include "peak_memory.hpp"

namespace {

using namespace std::chrono_literals;
using vontrel::accounting::AccountingDbSettings;

// One operation: a connection, one read, its close.
bool operation(const AccountingDbSettings& settings) {
  auto connection = vontrel::accounting::ardenoacc_connect(settings);
  if (!connection) {
    std::fprintf(stderr, "%s\n", connection.error().message.c_str());
    return false;
  }
  return connection->query_one("SELECT CURRENT_CONNECTION FROM RDB$DATABASE").has_value();
}

struct Figures {
  double bytes = -1;  // the anonymous memory's growth an operation
  double ms = -1;     // an operation's time
};

// Over `operations` after a warm-up of a tenth of them.
Figures per_operation(const AccountingDbSettings& settings, int operations) {
  for (int i = 0; i < operations / 10; ++i)
    if (!operation(settings)) return {};
  const std::int64_t before = vontrel::bench::status_kib("RssAnon:");
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < operations; ++i)
    if (!operation(settings)) return {};
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  const std::int64_t after = vontrel::bench::status_kib("RssAnon:");
  return {static_cast<double>(after - before) * 1024.0 / operations, took.count() / operations};
}

}  // namespace

int main(int argc, char** argv) {
  const int operations = argc > 1 ? std::stoi(argv[1]) : 4000;
  if (!vontrel::testing::firebird_test_server_reachable()) {
    std::fprintf(stderr, "the Firebird test server is not running (scripts/peers/firebird start)\n");
    return 1;
  }
  auto db = vontrel::testing::FirebirdTestDatabase::create({"schema.sql"});
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  const Figures attaching = per_operation(db->settings(), operations);
  vontrel::accounting::idle_attachments_keep_for(vontrel::accounting::idle_attachment_time);
  const Figures kept = per_operation(db->settings(), operations);
  vontrel::accounting::idle_attachments_keep_for(0ms);
  std::printf("{\"operations\": %d, \"attaching_each_time\": {\"anonymous_bytes\": %.1f, \"ms\": %.3f}, "
              "\"attachments_kept\": {\"anonymous_bytes\": %.1f, \"ms\": %.3f}}\n",
              operations, attaching.bytes, attaching.ms, kept.bytes, kept.ms);
  return attaching.ms < 0 || kept.ms < 0 ? 1 : 0;
}
