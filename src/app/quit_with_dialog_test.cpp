// The quit command asked while a dialog is open: each dialog the page can
// open (every command that asks for a file or a folder) is answered as cancelled and the program ends with exit
// code 0 as it would without one, its local API gone with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "http_api/server.hpp"
#include "http_api/test_support.hpp"

namespace {

using vontrel::testing::BridgePage;
using namespace std::chrono_literals;

// The titles of the display's shown top-level windows that are dialogs.
std::vector<std::string> shown_dialog_titles() {
  std::vector<std::string> titles;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return titles;
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      Atom got = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      bool is_dialog = false;
      if (XGetWindowProperty(display, children[i], type, 0, 16, False, XA_ATOM, &got, &format, &items, &after,
                             &value) == Success &&
          value != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(value);
        for (unsigned long k = 0; k < items; ++k) is_dialog = is_dialog || atoms[k] == dialog;
        XFree(value);
      }
      if (!is_dialog) continue;
      std::string title;
      value = nullptr;
      if (XGetWindowProperty(display, children[i], name, 0, 1024, False, utf8, &got, &format, &items, &after, &value) ==
              Success &&
          value != nullptr) {
        title.assign(reinterpret_cast<const char*>(value), items);
        XFree(value);
      }
      titles.push_back(title);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return titles;
}

// A plain HTTP server on an ephemeral loopback port whose one answer the
// test holds back until it lets it go: the page waits on it before it asks
// to quit, so the quit comes once the test has seen the dialog shown.
class Gate {
 public:
  Gate() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener_, 4) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
    server_ = std::thread([this] { serve(); });
  }
  ~Gate() {
    open();
    ::shutdown(listener_, SHUT_RDWR);
    server_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool asked_within(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return asked_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    {
      std::unique_lock lock(mutex_);
      asked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool open_ = false;
};

// The status line of the local API's /health, or "" once nothing answers.
std::string health_status() {
  vontrel::http_api::test::RawClient client(vontrel::http_api::first_api_port);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(vontrel::http_api::first_api_port) + "\r\nConnection: close\r\n\r\n";
  if (!client.connected() || !client.send(request)) return "";
  const std::string answer = client.receive_until("\r\n", 10s).bytes;
  return answer.substr(0, answer.find("\r\n"));
}

struct DialogCase {
  const char* name;
  // What the page runs to open the dialog, without waiting for it.
  const char* open;
  // The dialog's title as shown, where it has one.
  const char* title;
  // How many it opens at once, each nested in the one before.
  std::size_t dialogs = 1;
};

std::string hook_for(const DialogCase& dialog, std::uint16_t gate_port) {
  return std::string(R"JS((function () {
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  if (location.protocol !== 'vontrel:') return;
  window.addEventListener('load', function () {
    var b = window.__VONTREL__;
    b.invoke('app_get_version').then(function () {
      setTimeout(function () { )JS") +
         dialog.open + R"JS(; }, 0);
      post({ kind: 'opening' });
      var done = function () {
        b.invoke('app_quit').then(function (v) { post({ kind: 'quit', answer: v }); },
                                  function (e) { post({ kind: 'quit', error: String(e) }); });
      };
      fetch('http://127.0.0.1:)JS" +
         std::to_string(gate_port) + R"JS(/go', { mode: 'no-cors' }).then(done, done);
    });
  });
})();
)JS";
}

class QuitWithDialog : public BridgePage, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(QuitWithDialog, EndsTheProgramWithExitCodeZero) {
  const DialogCase& dialog = GetParam();
  Gate gate;
  ASSERT_NE(gate.port(), 0);
  start(hook_for(dialog, gate.port()));
  ASSERT_TRUE(reports(90s, "opening")) << log();

  // The dialog shows, with the program's loop nested under it.
  std::vector<std::string> titles;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       titles.size() < dialog.dialogs && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms))
    titles = shown_dialog_titles();
  ASSERT_EQ(titles.size(), dialog.dialogs) << log();
  if (*dialog.title != '\0') EXPECT_NE(std::find(titles.begin(), titles.end(), dialog.title), titles.end());
  EXPECT_EQ(health_status(), "HTTP/1.1 200 OK");
  ASSERT_TRUE(gate.asked_within(60s)) << "the page never asked to go on\n" << log();
  gate.open();

  std::optional<int> code;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; !code && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ASSERT_TRUE(code) << "the program still runs with its dialog open\n" << log();
  pid = -1;
  EXPECT_EQ(*code, 0) << log();
  EXPECT_EQ(health_status(), "");
  EXPECT_TRUE(shown_dialog_titles().empty());
}

// Every command that opens a file or folder dialog (the program's prints
// show none).
const DialogCase dialog_cases[] = {
    {"ScaleExportFolder", "b.invoke('scale_export_pick_folder')", "Select scale export folder"},
    {"BackupFolder", "b.invoke('backup_select_folder')", "Select Backup Save Folder"},
    {"BackupRestoreFile", "b.invoke('backup_select_restore_file')", "Select Vontrel Backup File"},
    {"RecoverOtherDatabase", "b.invoke('pos_db_recover', { req: { other: true } })", "Recover Other Vontrel Database"},
    {"OpenDatabaseOnce", "b.invoke('open_pos_db_once', { req: {} })", "Open Vontrel Database (This Time Only)"},
    {"ImportWorkbook", "b.invoke('select_import_xlsx')", ""},
    {"ExportWorkbook", "b.invoke('export_stock_items_xlsx', { filename: 'items', headers: ['Code'], rows: [['A1']] })",
     "Export to Excel file"},
    {"PreviousVersionDatabase", "b.invoke('app_select_vontrel_v5_database')", "Choose Vontrel Ver 5xx Database"},
    {"SavePdf", "b.invoke('print_pdf', { req: { pdfBase64: 'JVBERi0xLjQK', printer: 'Microsoft Print to PDF' } })", ""},
    {"AccountingSettingsFile", "b.invoke('ardenoacc_read_dcf')", "Select Ardeno Account DCF File"},
    {"AccountingDatabase", "b.invoke('ardenoacc_select_database')", "Select Ardeno Account Database"},
    {"WelcomeFile", "b.invoke('app_select_pos_me_welcome_file')", ""},
    {"WelcomeFolder", "b.invoke('app_select_pos_me_welcome_folder')", ""},
    {"TwoAtOnce", "b.invoke('ardenoacc_select_database'); b.invoke('scale_export_pick_folder')",
     "Select scale export folder", 2},
};

INSTANTIATE_TEST_SUITE_P(EachDialog, QuitWithDialog, ::testing::ValuesIn(dialog_cases),
                         [](const ::testing::TestParamInfo<DialogCase>& info) { return info.param.name; });

}  // namespace
