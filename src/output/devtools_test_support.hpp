#pragma once
// Test helpers of the DevTools and WhatsApp tests: the scripted DevTools
// peer, a headless chromium with its own profile, and running a task on an
// executor of the test's own to its end.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "output/devtools.hpp"
#include "platform/core/process.hpp"
#include "platform/core/process_list.hpp"
#include "test_ca.hpp"
#include "testing/files.hpp"
#include "testing/process_tree.hpp"
#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::output::devtools_testing {

using vontrel::testing::wait_for_file;

// A python peer of tests/fake_whatsapp started with its folder (and any
// further arguments); it writes the port it listens on into the folder.
struct PythonPeer {
  PythonPeer(const std::string& script, const std::filesystem::path& folder, std::vector<std::string> extra = {}) {
    platform::ProcessSpec invocation;
    invocation.program = "/usr/bin/python3";
    invocation.arguments = {std::string(VONTREL_SOURCE_DIR) + "/tests/fake_whatsapp/" + script, folder.string()};
    invocation.arguments.insert(invocation.arguments.end(), extra.begin(), extra.end());
    auto started = platform::start_process(invocation);
    if (!started) throw std::runtime_error(started.error().message);
    process.emplace(std::move(*started));
    wait_for_file(folder / "port", script.c_str());
    port = std::stoi(vontrel::testing::read_text(folder / "port"));
  }

  std::optional<platform::ChildProcess> process;
  int port = 0;
};

// The scripted DevTools endpoint of tests/fake_whatsapp/devtools_peer.py.
class DevtoolsPeer {
 public:
  int port() const { return peer_.port; }
  std::string endpoint() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/devtools/browser/peer-1"; }
  // Every message the peer received, in order.
  std::vector<Json> received() const {
    std::vector<Json> messages;
    std::ifstream in(folder_ / "received.jsonl");
    for (std::string line; std::getline(in, line);) messages.push_back(Json::parse(line));
    return messages;
  }

 private:
  vontrel::testing::TempFolder folder_{"vontrel-devtools-peer"};
  PythonPeer peer_{"devtools_peer.py", folder_.path()};
};

// A headless chromium on loopback with its own profile folder; it writes
// its DevToolsActivePort there.
class HeadlessChromium {
 public:
  explicit HeadlessChromium(std::filesystem::path profile, std::vector<std::string> extra = {},
                            std::string url = "about:blank")
      : profile_(std::move(profile)) {
    std::filesystem::remove(profile_ / "DevToolsActivePort");
    platform::ProcessSpec invocation;
    invocation.program = "/usr/bin/chromium";
    invocation.arguments = {"--headless=new",
                            "--no-sandbox",
                            "--disable-gpu",
                            "--disable-background-networking",
                            "--no-first-run",
                            "--remote-debugging-port=0",
                            "--remote-debugging-address=127.0.0.1",
                            "--user-data-dir=" + profile_.string()};
    invocation.arguments.insert(invocation.arguments.end(), extra.begin(), extra.end());
    invocation.arguments.push_back(std::move(url));
    // Its temporary files go into a folder of its own: stopped at once, the
    // browser cannot remove them, and that folder takes them away. It is not
    // in the profile, whose path below a run's temporary folder would take the
    // browser's singleton socket past a local socket's 108 bytes. Its
    // configuration folder, where its crash handler keeps a database, which
    // would otherwise land in the home of the machine's user, goes into the
    // profile.
    invocation.environment = {{"TMPDIR", temporary_.path().string()},
                              {"XDG_CONFIG_HOME", (profile_ / "config").string()}};
    auto started = platform::start_process(invocation);
    if (!started) throw std::runtime_error(started.error().message);
    process_.emplace(std::move(*started));
    // The browser creates the file before it writes the port and the path.
    wait_for_file(profile_ / "DevToolsActivePort", "chromium", 2);
  }
  ~HeadlessChromium() { stop(); }

  // The browser's process id while it runs.
  pid_t id() const { return process_ ? process_->id() : 0; }

  // The browser's own processes write into the profile for a moment after
  // the browser has ended: its zygote, renderers and services (its
  // descendants) and its crash handler (no descendant: it is started apart,
  // and known by the profile's path in its arguments). All are ended with it
  // and waited for, so that the test's folder goes after their last write.
  // The waits are bounded only so that a process that cannot end fails no
  // later step by hanging it.
  void stop() {
    if (!process_) return;
    const std::vector<pid_t> helpers = vontrel::testing::descendants_of(process_->id());
    process_->kill();
    for (const pid_t helper : helpers) (void)platform::kill_process(helper);
    (void)process_->finish();
    for (const pid_t helper : helpers) (void)vontrel::testing::wait_for_process_end(helper, std::chrono::seconds(60));
    process_.reset();
    for (int look = 0; look < 6000; ++look) {
      const auto running = processes_of_profile();
      if (running.empty()) return;
      for (pid_t pid : running) (void)platform::kill_process(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The live processes started with a path in this browser's profile (its
  // helpers, and its crash handler, whose database is in the profile's
  // configuration folder).
  std::vector<pid_t> processes_of_profile() const {
    std::vector<pid_t> found;
    auto listed = platform::list_processes();
    if (!listed) return found;
    const std::string mark = profile_.string();
    for (const auto& process : *listed) {
      for (std::size_t at = process.command_line.find(mark); at != std::string::npos;
           at = process.command_line.find(mark, at + 1)) {
        const std::size_t after = at + mark.size();
        if (after == process.command_line.size() || process.command_line[after] == ' ' ||
            process.command_line[after] == '/') {
          found.push_back(process.pid);
          break;
        }
      }
    }
    return found;
  }

 private:
  std::filesystem::path profile_;
  vontrel::testing::TempFolder temporary_{"cr"};
  std::optional<platform::ChildProcess> process_;
};

// The fake WhatsApp Web page of tests/fake_whatsapp over HTTPS on
// loopback, with a certificate of a test CA for its host.
class FakeWhatsappPage {
 public:
  FakeWhatsappPage() {
    const auto certificates = vontrel::testing::test_certificates_make({"web.whatsapp.com"});
    vontrel::testing::write_text(folder_ / "cert.pem", certificates.server_cert_pem);
    vontrel::testing::write_text(folder_ / "key.pem", certificates.server_key_pem);
    peer_.emplace("page_server.py", folder_.path(),
                  std::vector<std::string>{(folder_ / "cert.pem").string(), (folder_ / "key.pem").string()});
  }

  // The browser's arguments that send the WhatsApp Web host to this page.
  std::vector<std::string> browser_arguments() const {
    return {"--host-resolver-rules=MAP web.whatsapp.com:443 127.0.0.1:" + std::to_string(peer_->port),
            "--ignore-certificate-errors"};
  }
  // The page's address with `query` ("?open=A&s=..."), as a visit of its
  // own: the page files what it reports under the visit's number, so that
  // a report the page of an earlier visit sent late never counts for this
  // one. From now on log() reads this visit's reports.
  std::string visit(const std::string& query) {
    ++visit_;
    return "https://web.whatsapp.com/" + query + (query.find('?') == std::string::npos ? "?" : "&") +
           "visit=" + std::to_string(visit_);
  }
  // What the page reported, in order.
  std::vector<Json> log() const {
    std::vector<Json> entries;
    std::ifstream in(log_file());
    for (std::string line; std::getline(in, line);) entries.push_back(Json::parse(line));
    return entries;
  }

 private:
  std::filesystem::path log_file() const {
    return folder_ / (visit_ == 0 ? std::string("log.jsonl") : "log-" + std::to_string(visit_) + ".jsonl");
  }

  vontrel::testing::TempFolder folder_{"vontrel-whatsapp-page"};
  std::optional<PythonPeer> peer_;
  int visit_ = 0;  // none: the page was opened without visit()
};

// An executor on a thread of the test's own.
class TestRuntime {
 public:
  TestRuntime() : thread_([this] { context_.run(); }) {}
  ~TestRuntime() {
    work_.reset();
    context_.stop();
    thread_.join();
  }

  boost::asio::any_io_executor executor() { return context_.get_executor(); }

  // Runs the task to its end (at most 60 s).
  template <class T>
  T run(Task<T> task) {
    auto future = boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      throw std::runtime_error("task did not end");
    return future.get();
  }

 private:
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(context_);
  std::thread thread_;
};

}  // namespace vontrel::output::devtools_testing
