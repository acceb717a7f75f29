#pragma once
// Test helpers for the program's dialogs under the test display: the
// dialogs shown, a loopback answer the test holds back until it lets the
// page go on, the local API's /health.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_api/server.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::testing {

using namespace std::chrono_literals;

// A shown top-level window of the display that is a dialog.
struct ShownDialog {
  unsigned long window = 0;
  std::string title;
};

inline std::vector<ShownDialog> shown_dialogs() {
  std::vector<ShownDialog> titles;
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
      titles.push_back({children[i], title});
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
inline std::string health_status() {
  vontrel::http_api::test::RawClient client(vontrel::http_api::first_api_port);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(vontrel::http_api::first_api_port) + "\r\nConnection: close\r\n\r\n";
  if (!client.connected() || !client.send(request)) return "";
  const std::string answer = client.receive_until("\r\n", 10s).bytes;
  return answer.substr(0, answer.find("\r\n"));
}

}  // namespace vontrel::testing
