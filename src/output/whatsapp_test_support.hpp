#pragma once
// Test helpers of the WhatsApp tests that look at the browser beside the
// sender: a DevTools session of the test's own on the WhatsApp tab, and a
// DevTools endpoint between the sender and the browser that changes one
// thing on the way.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "output/devtools_test_support.hpp"
#include "output/whatsapp_flow.hpp"
#include "output/whatsapp_page.hpp"
#include "output/whatsapp_preparation.hpp"
#include "testing/files.hpp"

namespace vontrel::output::whatsapp_testing {

// The browser's own DevTools endpoint, read from its profile folder.
inline std::string browser_endpoint(const std::filesystem::path& profile) {
  auto endpoint = whatsapp_devtools_endpoint(vontrel::testing::read_text(profile / "DevToolsActivePort"));
  if (!endpoint) throw std::runtime_error("no DevTools endpoint: " + endpoint.error().message);
  return *endpoint;
}

// A connection of the test's own to the browser, attached to the tab it
// opened with its start page (the last page target it lists). Closing it
// detaches the session.
class WhatsappTabSession {
 public:
  explicit WhatsappTabSession(const std::string& endpoint) {
    auto connected = runtime.run(devtools_connect(endpoint, std::chrono::seconds(10)));
    if (!connected) throw std::runtime_error("connect: " + connected.error().message);
    connection = std::move(*connected);
    std::string target;
    const Json targets = call("Target.getTargets");
    for (const auto& info : targets["targetInfos"])
      if (info["type"] == "page") target = info["targetId"].get<std::string>();
    Json attach = Json::object();
    attach["targetId"] = target;
    attach["flatten"] = true;
    connection->session_id = call("Target.attachToTarget", std::move(attach))["sessionId"].get<std::string>();
  }

  Json call(const std::string& method, Json params = Json::object()) {
    auto result = runtime.run(devtools_call(*connection, method, std::move(params)));
    if (!result) throw std::runtime_error(method + ": " + result.error().message);
    return *result;
  }

  // Later page calls run in a world of the sender's name, as in a send.
  void enter_sender_world() {
    call("Page.enable");
    Json world = Json::object();
    world["frameId"] = call("Page.getFrameTree")["frameTree"]["frame"]["id"];
    world["worldName"] = std::string(whatsapp_world_name);
    connection->context_id =
        call("Page.createIsolatedWorld", std::move(world))["executionContextId"].get<std::int64_t>();
  }

  // A press and release of the left button: input the page takes for the
  // user's.
  void trusted_press(double x, double y) {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      Json event = Json::object();
      event["type"] = type;
      event["x"] = x;
      event["y"] = y;
      event["button"] = "left";
      event["clickCount"] = 1;
      call("Input.dispatchMouseEvent", std::move(event));
    }
  }

  // The fake page's probe file chooser, opened with a user gesture in the
  // page's main world.
  void open_probe_chooser() {
    Json evaluate = Json::object();
    evaluate["expression"] = "window.openProbeChooser()";
    evaluate["userGesture"] = true;
    call("Runtime.evaluate", std::move(evaluate));
  }

  // The socket belongs to the runtime: the connection is closed first.
  devtools_testing::TestRuntime runtime;
  std::unique_ptr<DevtoolsConnection> connection;
};

// tests/fake_whatsapp/devtools_proxy.py in front of `upstream`; `mode` names
// what it changes.
class DevtoolsProxy {
 public:
  DevtoolsProxy(const std::string& upstream, const std::string& mode)
      : peer_("devtools_proxy.py", folder_.path(), {upstream, mode}) {}

  int port() const { return peer_.port; }

 private:
  vontrel::testing::TempFolder folder_{"vontrel-devtools-proxy"};
  devtools_testing::PythonPeer peer_;
};

}  // namespace vontrel::output::whatsapp_testing
