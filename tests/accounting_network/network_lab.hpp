#pragma once
// A network of the test's own: the test process moves into a new network
// namespace (the test runs as root), brings its loopback up and starts
// private Firebird servers in it with scripts/peers/firebird. The first server listens on every address of
// that loopback, so one client reaches it as 127.0.0.2, the host that
// vanishes when nft drops that address's packets, while the others reach it
// as 127.0.0.1, like counters whose links stay up. Nothing of it is seen
// outside the namespace, which ends with the test's process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "firebird/firebird_test_database.hpp"
#include "shared/error.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::testing {

// The lab's limits, short so that the tests wait seconds, not minutes.
inline constexpr std::chrono::milliseconds lab_attach_limit{3000};
inline constexpr std::chrono::milliseconds lab_dead_peer_limit{4000};
// What a call may take past its limit on a busy machine before a test
// calls it hung.
inline constexpr std::chrono::seconds lab_margin{20};
// The name the lab's name server gives 127.0.0.2 for.
inline constexpr const char* lab_server_name = "accounting-server.vontrel-lab";

// The lab's tests' base: they run as root (see enter_namespace), and for a
// user they skip, saying where they run.
class LabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the network lab's tests run as root: scripts/check-network-lab runs them";
  }
};

class NetworkLab {
 public:
  // Enters the namespace and starts `servers` Firebird servers (1 or 2);
  // the reason when any step fails.
  static Result<std::unique_ptr<NetworkLab>> open(int servers);
  ~NetworkLab();
  NetworkLab(const NetworkLab&) = delete;
  NetworkLab& operator=(const NetworkLab&) = delete;

  // A fresh database with the fixtures on server `server` (0: the one that
  // vanishes, 1: the healthy one).
  Result<FirebirdTestDatabase> database(int server, const std::vector<std::string>& fixtures);
  // Settings for a database of server 0 reached as the vanishing host
  // 127.0.0.2, or as 127.0.0.1 (a counter whose link stays up).
  accounting::AccountingDbSettings vanishing(const FirebirdTestDatabase& db) const;
  accounting::AccountingDbSettings staying(const FirebirdTestDatabase& db) const;
  std::string vanishing_server() const;  // "127.0.0.2/<port>"

  // nft rules: the host 127.0.0.2 answers no connection request (its SYNs
  // dropped), or nothing at all; back() lets every packet through again.
  Result<void> drop_handshakes();
  Result<void> drop_everything();
  // Every TCP connection to 127.0.0.2 that has carried more than `bytes`
  // (both ways) loses its packets from then on: one made already goes
  // dark at once, a new one after its first bytes. The kernel counts only
  // the bytes of connections made after a first such rule.
  Result<void> drop_past_bytes(unsigned bytes);
  // The connections to 127.0.0.2 made already lose every packet, both
  // ways; on a new one only the client's packets to the server are lost
  // once it has carried more than `bytes` (both ways), and the server's
  // still arrive. Counts as drop_past_bytes() does.
  Result<void> drop_sent_past_bytes(unsigned bytes);
  // The host 127.0.0.2 takes one SYN of each run of a connect and drops its
  // retries: the first connect of a call gets through, a second made soon
  // after it gets no answer.
  Result<void> drop_handshakes_after_one();
  Result<void> back();

  // Sends `signal` to server `server`'s process: SIGSTOP hangs it (its
  // kernel still takes connection requests), SIGCONT lets it go on. Every
  // server is let go on before the lab ends.
  Result<void> server_signal(int server, int signal);

  // A name server of the lab's own (127.0.0.53, named by a resolv.conf
  // mounted over the system's in a mount namespace of the test's own):
  // `answering` answers lab_server_name with `addresses` (separated by
  // commas, in that order) and says every other name does not exist;
  // `slow` answers as `answering` does, each query `delay` after it came
  // (under 30 s: the lab's resolver waits that long for an answer);
  // `silent` has its packets dropped; `refusing` is no server, so the
  // kernel refuses its packets at once.
  enum class NameServer { answering, slow, silent, refusing };
  Result<void> name_server(NameServer mode, const std::string& addresses = "127.0.0.2",
                           std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // As vanishing(), the host given by name.
  accounting::AccountingDbSettings by_name(const FirebirdTestDatabase& db) const;

 private:
  NetworkLab() = default;
  Result<void> start_server(int server);
  Result<void> nft(const std::string& rules);
  void point_at(int server);

  std::unique_ptr<TempFolder> folder_;
  std::vector<std::filesystem::path> server_folders_;
  std::vector<unsigned> ports_;
  std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
  int name_server_pid_ = 0;
  // The network namespace the test was in before the lab's: the lab's end
  // puts the test back in it, and takes the lab's resolv.conf off, so that
  // the next test starts where the process started (a thread the lab's
  // calls started stays in the lab's namespace, which the next lab enters).
  int home_network_ = -1;
  bool resolv_conf_mounted_ = false;
  bool name_server_address_added_ = false;
};

// Runs `call` on a thread of its own and waits at most `limit` for it: a
// call that hangs fails the test without holding it (the thread is left to
// end with the process).
template <class T>
class BoundedCall {
 public:
  template <class F>
  explicit BoundedCall(F call);
  // The call's value when it ended within `limit` of its start.
  std::optional<T> wait(std::chrono::steady_clock::duration limit);
  std::chrono::steady_clock::duration took() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vontrel::testing

#include "network_lab_call.hpp"
