#include "firebird/firebird_test_database.hpp"

#include "accounting/access/server_port.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace vontrel::testing {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Runs a command; its output is kept for the failure text.
Result<void> run_command(const std::string& command_line) {
  const std::string command = command_line + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return fail("cannot start isql-fb");
  std::string output;
  char buffer[4096];
  while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != 0) return fail(fmt::format("{} failed ({}): {}", command_line, status, output));
  return {};
}

Result<void> run_isql_file(const std::string& script_path, bool output_discarded = false) {
  return run_command(fmt::format("isql-fb -q -b -i '{}'{}", script_path, output_discarded ? " -o /dev/null" : ""));
}

std::string unique_name() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("acc-{}-{}-{}.fdb", getpid(), counter++, std::rand());
}

Result<void> run_script_text(const std::string& folder, const std::string& text, bool output_discarded = false) {
  const std::string script = fmt::format("{}/{}.sql", folder, unique_name());
  {
    std::ofstream out(script);
    out << text;
  }
  auto ran = run_isql_file(script, output_discarded);
  std::filesystem::remove(script);
  return ran;
}

}  // namespace

std::string firebird_test_password() { return env_or("VONTREL_FB_TEST_PASSWORD", "vontrel-test"); }
std::string firebird_test_folder() { return env_or("VONTREL_FB_TEST_DIR", "/tmp/vontrel-firebird"); }
std::string firebird_test_host() { return env_or("VONTREL_FB_TEST_HOST", "127.0.0.1"); }

unsigned firebird_test_port() {
  std::string text = env_or("VONTREL_FB_TEST_PORT", "");
  if (text.empty()) {
    std::ifstream in(firebird_test_folder() + "/port");
    std::getline(in, text);
  }
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port > 65535) return 0;
  return port;
}

bool firebird_test_on_default_port() { return firebird_test_port() == accounting::default_server_port; }

std::string firebird_test_server() { return fmt::format("{}/{}", firebird_test_host(), firebird_test_port()); }

std::string firebird_test_database_string(const std::string& path) { return firebird_test_server() + ":" + path; }

bool firebird_test_server_reachable() {
  const unsigned port = firebird_test_port();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port == 0 || inet_pton(AF_INET, firebird_test_host().c_str(), &address.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok && std::filesystem::is_directory(firebird_test_folder());
}

std::string firebird_unreachable_message() {
  return fmt::format(
      "no Firebird test server on {}:{} with the folder {} (start it with scripts/peers/firebird start, and take "
      "its address from VONTREL_FB_TEST_DIR/peer.env)",
      firebird_test_host(), firebird_test_port(), firebird_test_folder());
}

bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

namespace {

Result<void> database_create(const std::string& path, const std::vector<std::string>& fixtures) {
  auto created = run_script_text(
      firebird_test_folder(),
      fmt::format("SET SQL DIALECT 3;\nCREATE DATABASE {} USER 'SYSDBA' PASSWORD {} PAGE_SIZE 8192 "
                  "DEFAULT CHARACTER SET NONE;\n",
                  sql_text(firebird_test_database_string(path)), sql_text(firebird_test_password())));
  if (!created) return std::unexpected(created.error());
  // Test databases need no forced writes; every DDL commit would wait for
  // the disk otherwise.
  auto async = run_command(fmt::format("gfix -user SYSDBA -password '{}' -write async '{}'", firebird_test_password(),
                                       firebird_test_database_string(path)));
  if (!async) return async;
  std::string script = fmt::format("CONNECT {} USER 'SYSDBA' PASSWORD {};\n",
                                   sql_text(firebird_test_database_string(path)), sql_text(firebird_test_password()));
  for (const std::string& fixture : fixtures) {
    script += fmt::format("INPUT {};\nCOMMIT;\n", sql_text(std::string(VONTREL_ACCOUNTING_FIXTURES) + "/" + fixture));
  }
  return run_script_text(firebird_test_folder(), script + "\nCOMMIT;\n");
}

// FNV-1a of the fixtures' names and texts: a changed fixture gets a new
// template.
std::string fixtures_digest(const std::vector<std::string>& fixtures) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    hash ^= 0xff;
    hash *= 1099511628211ull;
  };
  for (const std::string& fixture : fixtures) {
    mix(fixture);
    std::ifstream in(std::string(VONTREL_ACCOUNTING_FIXTURES) + "/" + fixture, std::ios::binary);
    mix(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return fmt::format("{:016x}", hash);
}

void remove_quietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A whole copy of a database the server may still hold open: the backup
// lock writes every page to the file and keeps it still while it is
// copied, and the fix-up clears the lock's mark in the copy. The lock is
// taken and released by statements through the server, as nbackup takes
// it only from a file path with no server in front of it, which would
// open the file beside the server's own handle.
Result<void> locked_copy(const std::string& from, const std::string& to) {
  const std::string connect = fmt::format("CONNECT {} USER 'SYSDBA' PASSWORD {};\n",
                                          sql_text(firebird_test_database_string(from)),
                                          sql_text(firebird_test_password()));
  const std::string folder = firebird_test_folder();
  if (auto locked = run_script_text(folder, connect + "ALTER DATABASE BEGIN BACKUP;\n"); !locked) return locked;
  auto copied = run_command(fmt::format("cp --preserve=mode,ownership '{}' '{}'", from, to));
  auto unlocked = run_script_text(folder, connect + "ALTER DATABASE END BACKUP;\n");
  if (!copied) return copied;
  if (!unlocked) return unlocked;
  return run_command(fmt::format("nbackup -F '{}'", to));
}

// Building a database from its fixtures costs the server a second or more
// of DDL, and most tests ask for the same few sets: the first test of a
// set builds it once as a template file that the server never opens, and
// every test copies that file. The copy keeps the file's owner, the
// server's user, so only root takes this way; anyone else builds each
// database as before.
Result<void> database_from_template(const std::string& path, const std::vector<std::string>& fixtures) {
  const std::string folder = firebird_test_folder();
  const std::string template_path = fmt::format("{}/template-{}.fdb", folder, fixtures_digest(fixtures));
  if (!std::filesystem::exists(template_path)) {
    // Built under other names and linked in whole, so a test never copies
    // half a template; of two tests building one at once the second keeps
    // the first one's, since a template put in over one another test is
    // copying fails that copy ("replaced while being copied").
    const std::string building = fmt::format("{}/building-{}", folder, unique_name());
    const std::string copy = building + ".copy";
    auto built = database_create(building, fixtures);
    if (built) built = locked_copy(building, copy);
    if (built) {
      std::error_code linked;
      std::filesystem::create_hard_link(copy, template_path, linked);
      if (linked && linked != std::errc::file_exists) built = fail(linked.message());
    }
    remove_quietly(building);
    remove_quietly(building + ".delta");
    remove_quietly(copy);
    if (!built) return built;
  }
  return run_command(fmt::format("cp --preserve=mode,ownership '{}' '{}'", template_path, path));
}

}  // namespace

Result<FirebirdTestDatabase> FirebirdTestDatabase::create(const std::vector<std::string>& fixtures) {
  FirebirdTestDatabase database(fmt::format("{}/{}", firebird_test_folder(), unique_name()));
  if (geteuid() == 0) {
    // A template that cannot be made fails the test with its reason: quietly
    // building every database instead costs the server seconds a test.
    auto copied = database_from_template(database.path_, fixtures);
    if (!copied) return std::unexpected(copied.error());
    return database;
  }
  auto created = database_create(database.path_, fixtures);
  if (!created) return std::unexpected(created.error());
  return database;
}

FirebirdTestDatabase::FirebirdTestDatabase(FirebirdTestDatabase&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

FirebirdTestDatabase::~FirebirdTestDatabase() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

accounting::AccountingDbSettings FirebirdTestDatabase::settings() const {
  return settings_for(firebird_test_database_string(path_));
}

accounting::AccountingDbSettings FirebirdTestDatabase::settings_for(const std::string& database) const {
  accounting::AccountingDbSettings settings;
  settings.database = database;
  settings.user = "SYSDBA";
  settings.password = firebird_test_password();
  return settings;
}

Result<void> FirebirdTestDatabase::run_isql(const std::string& statements, IsqlOutput output) const {
  std::string script = fmt::format("CONNECT {} USER 'SYSDBA' PASSWORD {};\n",
                                   sql_text(firebird_test_database_string(path_)), sql_text(firebird_test_password()));
  script += statements;
  script += "\nCOMMIT;\n";
  return run_script_text(firebird_test_folder(), script, output == IsqlOutput::discarded);
}

}  // namespace vontrel::testing
