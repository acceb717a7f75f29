// A call whose answer comes after its page has reloaded: the new page finds
// nothing of it held, neither the call waiting nor the rest of its answer,
// however the answer is asked for. The call is a folder dialog's, so that
// the test decides when it answers: the page reloads while the dialog is
// open, and the dialog is closed once the new page is there.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "app/dialog_windows_test_support.hpp"
#include "app/x_close_request.hpp"

namespace {

using vontrel::Json;
using vontrel::testing::BridgePage;
using vontrel::testing::Gate;
using vontrel::testing::shown_dialogs;
using namespace std::chrono_literals;

// First load: the call, asking for its answer a byte a range, then the
// reload once the test has seen the dialog. Second load: what the bridge
// holds at once, and again, with the old call's rest asked for, once the
// test has closed the dialog.
std::string late_answer_hook(std::uint16_t reload_gate, std::uint16_t answered_gate) {
  return R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  var bridge = 'vontrel://app/__vontrel_bridge__/';
  function request(step, query, body) {
    return fetch(bridge + step + '?key=@BRIDGE_KEY@&' + query, { method: 'POST', body: body || '', cache: 'no-store' });
  }
  function gate(port) { return fetch('http://127.0.0.1:' + port + '/go', { mode: 'no-cors' }).catch(function () {}); }
  window.addEventListener('load', function () {
    if (sessionStorage.getItem('reloaded') === null) {
      sessionStorage.setItem('reloaded', 'yes');
      request('call', 'call=late&kind=json&name=backup_select_folder&range=1&size=2', '{}').catch(function () {});
      gate()JS" +
         std::to_string(reload_gate) + R"JS().then(function () { location.reload(); });
      return;
    }
    window.webkit.messageHandlers.vontrelTestHook.postMessage('bridge-held');
    post({ kind: 'reloaded' });
    gate()JS" +
         std::to_string(answered_gate) + R"JS().then(function () {
      return request('more', 'call=late&from=1&range=1');
    }).then(function (r) {
      return r.text().then(function (t) {
        window.webkit.messageHandlers.vontrelTestHook.postMessage('bridge-held');
        post({ kind: 'end', status: r.status, text: t });
      });
    });
  });
})();
)JS";
}

TEST_F(BridgePage, ALateAnswerOfAPageThatReloadedIsNotKept) {
  Gate reload_gate, answered_gate;
  ASSERT_NE(reload_gate.port(), 0);
  ASSERT_NE(answered_gate.port(), 0);
  start(late_answer_hook(reload_gate.port(), answered_gate.port()));

  std::vector<vontrel::testing::ShownDialog> dialogs;
  for (auto deadline = std::chrono::steady_clock::now() + 90s;
       dialogs.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
    dialogs = shown_dialogs();
  ASSERT_EQ(dialogs.size(), 1u) << log();
  ASSERT_TRUE(reload_gate.asked_within(60s)) << log();
  reload_gate.open();
  ASSERT_TRUE(reports(90s, "reloaded")) << log();

  // The page has reloaded: its dialog's answer comes now, late.
  ASSERT_TRUE(vontrel::testing::request_window_close(std::to_string(dialogs.front().window)));
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !shown_dialogs().empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
  }
  ASSERT_TRUE(shown_dialogs().empty()) << log();
  ASSERT_TRUE(answered_gate.asked_within(60s)) << log();
  answered_gate.open();

  auto seen = reports(90s);
  ASSERT_TRUE(seen) << log();
  std::vector<Json> held;
  for (const Json& report : *seen)
    if (report.value("kind", "") == "bridge-held") held.push_back(report["held"]);
  // The new page's own calls may be held; the old page's is none of them.
  auto holds_late = [](const Json& lists) {
    for (const char* list : {"waiting", "answers", "uploads"})
      for (const Json& id : lists.at(list))
        if (id == "late") return true;
    return false;
  };
  ASSERT_EQ(held.size(), 2u);
  // The old page's call ended with its page, before its answer came.
  EXPECT_FALSE(holds_late(held[0])) << held[0].dump();
  // Its answer, come after the reload, left nothing behind to pull.
  EXPECT_FALSE(holds_late(held[1])) << held[1].dump();
  EXPECT_EQ(seen->back()["status"], 422);
  EXPECT_EQ(seen->back()["text"], "The call has no answer left to read");
}

}  // namespace
