#include "firebird/firebird_test_database.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

Result<void> run_isql_file(const std::string& script_path) {
  return run_command(fmt::format("isql-fb -q -b -i '{}'", script_path));
}

std::string unique_name() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("acc-{}-{}-{}.fdb", getpid(), counter++, std::rand());
}

Result<void> run_script_text(const std::string& folder, const std::string& text) {
  const std::string script = fmt::format("{}/{}.sql", folder, unique_name());
  {
    std::ofstream out(script);
    out << text;
  }
  auto ran = run_isql_file(script);
  std::filesystem::remove(script);
  return ran;
}

}  // namespace

std::string firebird_test_password() { return env_or("VONTREL_FB_TEST_PASSWORD", "vontrel-test"); }
std::string firebird_test_folder() { return env_or("VONTREL_FB_TEST_DIR", "/tmp/vontrel-firebird"); }

bool firebird_test_server_reachable() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3050);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok && std::filesystem::is_directory(firebird_test_folder());
}

std::string firebird_unreachable_message() {
  return fmt::format(
      "no Firebird test server on 127.0.0.1:3050 with the folder {} (start it with scripts/peers/firebird start)",
      firebird_test_folder());
}

bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

Result<FirebirdTestDatabase> FirebirdTestDatabase::create(const std::vector<std::string>& fixtures) {
  const std::string folder = firebird_test_folder();
  FirebirdTestDatabase database(fmt::format("{}/{}", folder, unique_name()));
  const std::string attach_name = "localhost/3050:" + database.path_;
  auto created = run_script_text(
      folder, fmt::format("SET SQL DIALECT 3;\nCREATE DATABASE {} USER 'SYSDBA' PASSWORD {} PAGE_SIZE 8192 "
                          "DEFAULT CHARACTER SET NONE;\n",
                          sql_text(attach_name), sql_text(firebird_test_password())));
  if (!created) return std::unexpected(created.error());
  // Test databases need no forced writes; every DDL commit would wait for
  // the disk otherwise.
  auto async = run_command(fmt::format("gfix -user SYSDBA -password '{}' -write async '{}'", firebird_test_password(),
                                       attach_name));
  if (!async) return std::unexpected(async.error());
  std::string script;
  for (const std::string& fixture : fixtures) {
    script += fmt::format("INPUT {};\nCOMMIT;\n", sql_text(std::string(VONTREL_ACCOUNTING_FIXTURES) + "/" + fixture));
  }
  auto filled = database.run_isql(script);
  if (!filled) return std::unexpected(filled.error());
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
  return settings_for("localhost:" + path_);
}

accounting::AccountingDbSettings FirebirdTestDatabase::settings_for(const std::string& database) const {
  accounting::AccountingDbSettings settings;
  settings.database = database;
  settings.user = "SYSDBA";
  settings.password = firebird_test_password();
  return settings;
}

Result<void> FirebirdTestDatabase::run_isql(const std::string& statements) const {
  std::string script = fmt::format("CONNECT {} USER 'SYSDBA' PASSWORD {};\n", sql_text("localhost/3050:" + path_),
                                   sql_text(firebird_test_password()));
  script += statements;
  script += "\nCOMMIT;\n";
  return run_script_text(firebird_test_folder(), script);
}

}  // namespace vontrel::testing
