#include "network_lab.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace vontrel::testing {
namespace {

const std::string lab_password = "vontrel-lab";

Result<void> write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  if (!out) return fail(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
  return {};
}

// A command's output, or its failure with that output.
Result<std::string> run(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return fail(fmt::format("cannot start {}", command));
  std::string output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != 0) return fail(fmt::format("{} failed ({}): {}", command, status, output));
  return output;
}

// A handle of this thread's network namespace, to come back to it; -1 when
// it cannot be opened.
int network_namespace_handle() { return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

// The lab's network namespace, one for the process: a thread the
// accounting code keeps between calls (its blocking pool's) stays in the
// namespace it started in, so every lab of the process is this one, left
// empty by each lab's end (no server, no rule).
int lab_network = -1;

// A network namespace of the tests' own. Only root may make one with the
// rights the lab needs on every machine: a user's own (in a user namespace)
// is refused netlink where the kernel keeps it from user namespaces, so for
// a user the lab's tests skip (`LabTest`) and scripts/check-network-lab runs
// them as root in every run of the test command.
Result<void> enter_namespace() {
  if (lab_network >= 0) {
    if (setns(lab_network, CLONE_NEWNET) != 0) {
      return fail(fmt::format("cannot enter the lab's network namespace: {}", std::strerror(errno)));
    }
    return {};
  }
  if (unshare(CLONE_NEWNET) != 0) {
    return fail(fmt::format("no network namespace of the test's own: unshare: {}", std::strerror(errno)));
  }
  lab_network = network_namespace_handle();
  auto up = run("ip link set lo up");
  if (!up) return std::unexpected(up.error());
  return {};
}

std::string peer_script() { return std::string(VONTREL_SOURCE_DIR) + "/scripts/peers/firebird"; }

}  // namespace

Result<std::unique_ptr<NetworkLab>> NetworkLab::open(int servers) {
  std::unique_ptr<NetworkLab> lab(new NetworkLab());
  lab->home_network_ = network_namespace_handle();
  if (lab->home_network_ < 0)
    return fail(fmt::format("cannot open the test's network namespace: {}", std::strerror(errno)));
  if (auto entered = enter_namespace(); !entered) return std::unexpected(entered.error());
  lab->folder_ = std::make_unique<TempFolder>("vontrel-netlab");
  // The servers run as the package's user when the test is root.
  std::error_code ignored;
  std::filesystem::permissions(lab->folder_->path(), std::filesystem::perms(0755), ignored);
  lab->environment_.push_back(std::make_unique<ScopedEnvironment>("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS",
                                                                  std::to_string(lab_attach_limit.count())));
  lab->environment_.push_back(std::make_unique<ScopedEnvironment>("VONTREL_ACCOUNTING_DEAD_PEER_LIMIT_MS",
                                                                  std::to_string(lab_dead_peer_limit.count())));
  for (int server = 0; server < servers; ++server) {
    if (auto started = lab->start_server(server); !started) return std::unexpected(started.error());
  }
  return lab;
}

Result<void> NetworkLab::start_server(int server) {
  const std::filesystem::path folder = folder_->path() / (server == 0 ? "vanishing" : "healthy");
  const std::string bind = server == 0 ? "VONTREL_FB_TEST_BIND=0.0.0.0 " : "";
  auto started = run(fmt::format("env -u VONTREL_FB_TEST_PORT -u VONTREL_PEERS_ENV VONTREL_FB_TEST_DIR='{}' "
                                 "VONTREL_FB_TEST_PASSWORD='{}' {}'{}' start",
                                 folder.string(), lab_password, bind, peer_script()));
  if (!started) return std::unexpected(started.error());
  server_folders_.push_back(folder);
  std::ifstream port_file(folder / "port");
  unsigned port = 0;
  port_file >> port;
  if (port == 0) return fail(fmt::format("the lab's server in {} wrote no port", folder.string()));
  ports_.push_back(port);
  return {};
}

Result<void> NetworkLab::server_signal(int server, int signal) {
  std::ifstream pid_file(server_folders_.at(server) / "server" / "firebird.pid");
  pid_t pid = 0;
  pid_file >> pid;
  if (pid <= 0) return fail(fmt::format("the lab's server {} wrote no process id", server));
  if (kill(pid, signal) != 0) return fail(fmt::format("the lab's server {} took no signal {}", server, signal));
  return {};
}

NetworkLab::~NetworkLab() {
  (void)back();
  for (int server = 0; server < static_cast<int>(server_folders_.size()); ++server) {
    (void)server_signal(server, SIGCONT);
  }
  if (name_server_pid_ > 0) {
    kill(name_server_pid_, SIGKILL);
    waitpid(name_server_pid_, nullptr, 0);
  }
  for (const auto& folder : server_folders_) {
    (void)run(fmt::format("VONTREL_FB_TEST_DIR='{}' '{}' stop", folder.string(), peer_script()));
  }
  // The threads the lab's calls started share the mount namespace, so the
  // test cannot leave it: the mount goes instead, and with it the name of
  // a file its folder's end removes.
  if (resolv_conf_mounted_) (void)umount2("/etc/resolv.conf", MNT_DETACH);
  if (name_server_address_added_) (void)run("ip addr del 127.0.0.53/8 dev lo");
  if (home_network_ >= 0) {
    (void)setns(home_network_, CLONE_NEWNET);
    ::close(home_network_);
  }
}

void NetworkLab::point_at(int server) {
  // FirebirdTestDatabase finds its server through these.
  const std::pair<const char*, std::string> values[] = {
      {"VONTREL_FB_TEST_DIR", server_folders_.at(server).string()},
      {"VONTREL_FB_TEST_HOST", "127.0.0.1"},
      {"VONTREL_FB_TEST_PORT", std::to_string(ports_.at(server))},
      {"VONTREL_FB_TEST_PASSWORD", lab_password},
  };
  for (const auto& [name, value] : values) environment_.push_back(std::make_unique<ScopedEnvironment>(name, value));
}

Result<FirebirdTestDatabase> NetworkLab::database(int server, const std::vector<std::string>& fixtures) {
  point_at(server);
  return FirebirdTestDatabase::create(fixtures);
}

accounting::AccountingDbSettings NetworkLab::vanishing(const FirebirdTestDatabase& db) const {
  return db.settings_for(fmt::format("{}:{}", vanishing_server(), db.path()));
}

accounting::AccountingDbSettings NetworkLab::staying(const FirebirdTestDatabase& db) const {
  return db.settings_for(fmt::format("127.0.0.1/{}:{}", ports_.at(0), db.path()));
}

std::string NetworkLab::vanishing_server() const { return fmt::format("127.0.0.2/{}", ports_.at(0)); }

Result<void> NetworkLab::nft(const std::string& rules) {
  const std::filesystem::path file = folder_->path() / "rules.nft";
  if (auto written = write_text(file.string(), rules); !written) return written;
  auto loaded = run(fmt::format("nft -f '{}'", file.string()));
  if (!loaded) return std::unexpected(loaded.error());
  return {};
}

// Loopback packets pass the output hook once, either way: a rule on the
// source address drops the server's answers, one on the destination the
// client's requests.
Result<void> NetworkLab::drop_handshakes() {
  return nft("table inet vontrel_lab {\n chain out {\n  type filter hook output priority 0;\n"
             "  ip daddr 127.0.0.2 tcp flags & (syn | ack) == syn drop\n }\n}\n");
}

Result<void> NetworkLab::drop_everything() {
  return nft("table inet vontrel_lab {\n chain out {\n  type filter hook output priority 0;\n"
             "  ip daddr 127.0.0.2 drop\n  ip saddr 127.0.0.2 drop\n }\n}\n");
}

Result<void> NetworkLab::drop_past_bytes(unsigned bytes) {
  return nft(
      fmt::format("table inet vontrel_lab {{\n chain out {{\n  type filter hook output priority 0;\n"
                  "  ip daddr 127.0.0.2 ct bytes > {0} drop\n  ip saddr 127.0.0.2 ct bytes > {0} drop\n }}\n}}\n",
                  bytes));
}

namespace {

// The local ports of this namespace's TCP connections to `address` (the
// kernel's table form, "0200007F" for 127.0.0.2) and `port`.
std::vector<unsigned> local_ports_to(const std::string& address, unsigned port) {
  const std::string remote = fmt::format("{}:{:04X}", address, port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::vector<unsigned> ports;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer;
    if (!(fields >> slot >> local >> peer) || peer != remote) continue;
    ports.push_back(static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
  }
  return ports;
}

}  // namespace

Result<void> NetworkLab::drop_sent_past_bytes(unsigned bytes) {
  std::string made;
  for (const unsigned port : local_ports_to("0200007F", ports_.at(0))) {
    made += fmt::format("  ip daddr 127.0.0.2 tcp sport {0} drop\n  ip saddr 127.0.0.2 tcp dport {0} drop\n", port);
  }
  return nft(fmt::format("table inet vontrel_lab {{\n chain out {{\n  type filter hook output priority 0;\n{}"
                         "  ip daddr 127.0.0.2 ct bytes > {} drop\n }}\n}}\n",
                         made, bytes));
}

Result<void> NetworkLab::drop_handshakes_after_one() {
  // A connection request that is not the first of its kind within ten
  // seconds is dropped: the kernel's retries of a lost one, and a second
  // connect right after the first.
  return nft(
      "table inet vontrel_lab {\n chain out {\n  type filter hook output priority 0;\n"
      "  ip daddr 127.0.0.2 tcp flags & (syn | ack) == syn meter vontrel_syns { ip daddr limit rate over 1/minute "
      "burst 1 packets } drop\n }\n}\n");
}

Result<void> NetworkLab::name_server(NameServer mode, const std::string& addresses, std::chrono::milliseconds delay) {
  // The resolv.conf is the lab's, mounted over the system's in a mount
  // namespace of the lab's own; the lab's end takes it off.
  if (unshare(CLONE_NEWNS) != 0) return fail(fmt::format("no mount namespace: {}", std::strerror(errno)));
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail(fmt::format("cannot make the mounts private: {}", std::strerror(errno)));
  }
  const std::filesystem::path conf = folder_->path() / "resolv.conf";
  // A slow server's answer is waited for, once, instead of asked again
  // after the resolver's own five seconds and given up on after ten.
  const std::string options = mode == NameServer::slow ? "options timeout:30 attempts:1\n" : "";
  if (auto written = write_text(conf.string(), "nameserver 127.0.0.53\n" + options); !written) return written;
  if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return fail(fmt::format("cannot mount the lab's resolv.conf: {}", std::strerror(errno)));
  }
  resolv_conf_mounted_ = true;
  if (auto address = run("ip addr add 127.0.0.53/8 dev lo"); !address) return std::unexpected(address.error());
  name_server_address_added_ = true;
  if (mode == NameServer::refusing) return {};
  if (mode == NameServer::silent) {
    // Dropped as they arrive, not as they leave: a packet dropped on its
    // way out fails the sender's send at once, which is a refusal.
    return nft("table inet vontrel_lab {\n chain in {\n  type filter hook input priority 0;\n"
               "  ip daddr 127.0.0.53 drop\n }\n}\n");
  }
  const std::filesystem::path ready = folder_->path() / "name-server-ready";
  const std::string script = std::string(VONTREL_SOURCE_DIR) + "/tests/accounting_network/lab_name_server.py";
  const std::string delay_ms = std::to_string(mode == NameServer::slow ? delay.count() : 0);
  const pid_t child = fork();
  if (child < 0) return fail("cannot start the lab's name server");
  if (child == 0) {
    execl("/usr/bin/python3", "python3", script.c_str(), "127.0.0.53", "53", lab_server_name, addresses.c_str(),
          ready.c_str(), delay_ms.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  name_server_pid_ = child;
  for (int look = 0; look < 1000 && !std::filesystem::exists(ready); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!std::filesystem::exists(ready)) return fail("the lab's name server did not start");
  return {};
}

accounting::AccountingDbSettings NetworkLab::by_name(const FirebirdTestDatabase& db) const {
  return db.settings_for(fmt::format("{}/{}:{}", lab_server_name, ports_.at(0), db.path()));
}

Result<void> NetworkLab::back() { return nft("table inet vontrel_lab {}\ndelete table inet vontrel_lab\n"); }

}  // namespace vontrel::testing
