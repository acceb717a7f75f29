// The bridge's key in the running program: only the program's own pages
// are given the bridge and its key, a page's own fetch never sees it, the
// key is compared whole, and an answer that comes after its page has gone
// keeps no rest for the page that follows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "app/two_monitor_display.hpp"
#include "devices/scale_frames_test_support.hpp"
#include "platform/core/process.hpp"
#include "shared/json.hpp"
#include "testing/environment.hpp"
#include "testing/played_device.hpp"

namespace {

namespace fs = std::filesystem;
using vontrel::Json;
using vontrel::testing::BridgePage;
using namespace std::chrono_literals;

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
    text.replace(at, mark.size(), by);
  return text;
}

// Another program's pages on a loopback port of their own: the files of a
// folder, served by Python's own server, which says its port first.
class StaticPagePeer {
 public:
  explicit StaticPagePeer(const fs::path& folder) {
    vontrel::platform::ProcessSpec invocation{
        "/usr/bin/python3",
        {"-c",
         "import functools, http.server, sys\n"
         "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
         "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
         "print(server.server_address[1], flush=True)\n"
         "server.serve_forever()\n",
         folder.string()}};
    invocation.output = vontrel::platform::Stream::pipe;
    auto started = vontrel::platform::start_process(invocation);
    if (!started) return;
    child_.emplace(std::move(*started));
    std::string line;
    char c = 0;
    while (::read(child_->output_fd(), &c, 1) == 1 && c != '\n') line += c;
    if (!line.empty()) port_ = std::stoi(line);
  }
  ~StaticPagePeer() {
    if (child_) child_->kill_and_wait();
  }
  int port() const { return port_; }

 private:
  std::optional<vontrel::platform::ChildProcess> child_;
  int port_ = 0;
};

// What a page that wraps fetch first reports: whether it was given the
// bridge or the API token, whether any address its fetch saw carried a key,
// and what came of a call it made itself with no key.
constexpr const char* wrapping_page_script = R"JS(
  var seen = [], pageFetch = window.fetch;
  window.fetch = function (address) { seen.push(String(address)); return pageFetch.apply(this, arguments); };
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; }, function (e) { return { ok: false, error: String(e) }; });
  }
  window.addEventListener('load', function () {
    var bridge = typeof window.__VONTREL__;
    var invoked = bridge === 'object' ? settle(window.__VONTREL__.invoke('app_create_pos_me_shortcut', { location: 'Desktop' }))
                                      : Promise.resolve(null);
    var body = JSON.stringify({ location: 'Desktop' });
    var raw = fetch('vontrel://app/__vontrel_bridge__/call?key=&call=f&kind=json&size=' + body.length +
                    '&name=app_create_pos_me_shortcut', { method: 'POST', body: body })
      .then(function (r) { return r.status; }, function () { return 'failed'; });
    var version = bridge === 'object' ? settle(window.__VONTREL__.invoke('app_get_version')) : Promise.resolve(null);
    Promise.all([invoked, raw, version]).then(function (r) {
      post({ kind: 'end', origin: location.origin, bridge: bridge, token: typeof window.__VONTREL_API_TOKEN__,
             invoked: r[0], call: r[1], version: r[2],
             keyLearned: seen.some(function (a) { return /key=[0-9a-f]/.test(a); }) });
    });
  });
)JS";

// The bundle's page goes to the other program's page.
constexpr const char* leaving_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  window.addEventListener('load', function () { location.href = '@FOREIGN@'; });
})();
)JS";

// The window's page sent to another program's page on loopback, which
// reports what it was given.
class ForeignPage : public BridgePage {
 protected:
  // Starts the program with `hook`, whose "@FOREIGN@" names the other
  // program's page, and checks that page was given nothing of the bridge.
  void visit_and_expect_nothing_given(const std::string& hook) {
    fs::create_directories(root / "foreign");
    std::ofstream(root / "foreign" / "page.html") << "<!doctype html><html><head><script>" << wrapping_page_script
                                                  << "</script></head><body>another program</body></html>";
    StaticPagePeer foreign(root / "foreign");
    ASSERT_GT(foreign.port(), 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(foreign.port()) + "/page.html";
    start(replaced(hook, "@FOREIGN@", address));
    auto seen = reports(120s);
    ASSERT_TRUE(seen) << log();
    const Json& end = seen->back();
    EXPECT_EQ(end["origin"], "http://127.0.0.1:" + std::to_string(foreign.port())) << end.dump();
    EXPECT_EQ(end["bridge"], "undefined") << end.dump();
    EXPECT_EQ(end["token"], "undefined") << end.dump();
    EXPECT_EQ(end["keyLearned"], false) << end.dump();
    EXPECT_EQ(end["invoked"], nullptr) << end.dump();
    // Its own call without the key is refused: unread, or a 403.
    EXPECT_TRUE(end["call"] == "failed" || end["call"] == 403) << end.dump();
    EXPECT_FALSE(fs::exists(root / "home" / "Desktop" / "Vontrel Self-Kiosk.desktop"));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
  }
};

TEST_F(ForeignPage, APageOfAnotherLoopbackPortGetsNoBridgeAndNoKey) { visit_and_expect_nothing_given(leaving_hook); }

// The second display's page, on the program's own port, wraps fetch after
// the bridge's script has run, as a page's own script would.
constexpr const char* own_port_hook_start = R"JS((function () {
  if (location.pathname !== '/second-display/native') return;
)JS";

TEST_F(BridgePage, ThePageOnTheOwnPortWorksAndItsFetchSeesNoKey) {
  vontrel::testing::TwoMonitorDisplay x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  vontrel::testing::ScopedEnvironment display("DISPLAY", x.name);
  ASSERT_TRUE(x.split_in_halves());
  start(std::string(own_port_hook_start) + wrapping_page_script + "})();\n");
  auto seen = reports(120s);
  ASSERT_TRUE(seen) << log();
  const Json& end = seen->back();
  ASSERT_EQ(end["bridge"], "object") << end.dump();
  EXPECT_TRUE(end["origin"].get<std::string>().starts_with("http://127.0.0.1:")) << end.dump();
  EXPECT_EQ(end["version"], (Json{{"ok", true}, {"value", "7.0.0"}})) << end.dump();
  EXPECT_EQ(end["token"], "string");
  EXPECT_EQ(end["keyLearned"], false) << end.dump();
  // A command kept for the bundle's pages reaches the page's refusal, and
  // its own keyless call is refused as any other.
  EXPECT_EQ(end["invoked"]["ok"], false) << end.dump();
  EXPECT_TRUE(end["call"] == "failed" || end["call"] == 403) << end.dump();
  EXPECT_FALSE(fs::exists(root / "home" / "Desktop" / "Vontrel Self-Kiosk.desktop"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

// WebKit's address patterns cannot tell ports apart, so the second display's
// window admits its scripts on every port of 127.0.0.1: sent to a page of
// another program there, the window gives it neither the bridge nor a key,
// since the script checks the page's own origin too.
TEST_F(ForeignPage, TheSecondDisplaysWindowOnAnotherLoopbackPortGivesNoBridgeAndNoKey) {
  vontrel::testing::TwoMonitorDisplay x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  vontrel::testing::ScopedEnvironment display("DISPLAY", x.name);
  ASSERT_TRUE(x.split_in_halves());
  visit_and_expect_nothing_given(std::string(own_port_hook_start) +
                                 "  window.addEventListener('load', function () { location.href = '@FOREIGN@'; });\n"
                                 "})();\n");
}

// Calls that bring a key near the window's own: each is refused before its
// command runs, so of the rows they would insert only the right key's is
// there.
constexpr const char* key_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  var key = '@BRIDGE_KEY@';
  var last = key.slice(-1) === '0' ? '1' : '0';
  var keys = [['empty', ''], ['one short', key.slice(0, -1)], ['one long', key + '0'],
              ['last differs', key.slice(0, -1) + last], ['right', key]];
  function execute(k, sql, i) {
    var body = JSON.stringify({ req: { sql: sql } });
    return fetch('vontrel://app/__vontrel_bridge__/call?key=' + k + '&call=key' + i + '&kind=json&size=' + body.length +
                 '&name=pos_db_execute', { method: 'POST', body: body, cache: 'no-store' })
      .then(function (r) { return r.text().then(function (t) { return { status: r.status, text: t }; }); });
  }
  window.addEventListener('load', async function () {
    var b = window.__VONTREL__, made = null;
    for (var wait = 0; wait < 600 && !(made && made.ok === true); wait++) {
      made = await b.invoke('pos_db_execute', { req: { sql: 'CREATE TABLE IF NOT EXISTS key_probe(n INTEGER)' } })
        .catch(function (e) { return { error: String(e) }; });
      if (!(made && made.ok === true)) await new Promise(function (resolve) { setTimeout(resolve, 100); });
    }
    var answers = [];
    for (var i = 0; i < keys.length; i++) {
      var got = await execute(keys[i][1], 'INSERT INTO key_probe VALUES (' + i + ')', i);
      answers.push([keys[i][0], got.status, got.status === 200 ? '' : got.text]);
    }
    var rows = await b.invoke('pos_db_query', { req: { sql: 'SELECT n FROM key_probe' } });
    post({ kind: 'end', made: made, answers: answers, rows: rows.rows, keyLength: key.length });
  });
})();
)JS";

TEST_F(BridgePage, TheKeyIsComparedWhole) {
  start(key_hook);
  auto seen = reports(180s);
  ASSERT_TRUE(seen) << log();
  const Json& end = seen->back();
  ASSERT_EQ(end["made"]["ok"], true) << end.dump();
  EXPECT_EQ(end["keyLength"], 32);
  EXPECT_EQ(end["answers"], Json::parse(R"([["empty", 403, ""], ["one short", 403, ""], ["one long", 403, ""],
                                            ["last differs", 403, ""], ["right", 200, ""]])"))
      << end.dump();
  EXPECT_EQ(end["rows"], Json::parse(R"([{"n": 4}])")) << end.dump();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

// A scale read whose answer the test holds until the page has reloaded: the
// answer comes after its page has gone, and the page that follows finds no
// rest of it to read. The same read by a page that stays keeps its rest.
constexpr const char* late_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function request(step, query, body) {
    return fetch('vontrel://app/__vontrel_bridge__/' + step + '?key=@BRIDGE_KEY@&' + query,
                 { method: 'POST', body: body || '', cache: 'no-store' });
  }
  // A read whose first range is one byte: the rest waits for "more".
  function read(call) {
    var body = JSON.stringify({ commPort: 4 });
    return request('call', 'call=' + call + '&kind=json&name=read_weight_scale&range=1&size=' + body.length, body);
  }
  function more(call) {
    return request('more', 'call=' + call + '&from=1&range=1000').then(function (r) {
      return r.text().then(function (t) { return { status: r.status, text: r.status === 200 ? '' : t }; });
    });
  }
  // Whether another read holds the scale; when none does, this one reads.
  function busy() {
    return window.__VONTREL__.invoke('read_weight_scale', { commPort: 4 }).then(function () { return false; },
      function (e) { return String(e) === 'A scale read is already in progress'; });
  }
  window.addEventListener('load', async function () {
    if (sessionStorage.getItem('late') === null) {
      window.addEventListener('vontrel-self-kiosk-launch', function () {
        sessionStorage.setItem('late', '1');
        location.reload();
      });
      read('late');
      post({ kind: 'asked' });
      return;
    }
    var held = await busy();
    post({ kind: 'reloaded', held: held });
    window.webkit.messageHandlers.vontrelTestHook.postMessage('bridge-held');
    while (held && await busy()) await new Promise(function (resolve) { setTimeout(resolve, 20); });
    var late = await more('late');
    var kept = await read('kept').then(function (r) { return r.arrayBuffer(); }).then(function (b) { return b.byteLength; });
    post({ kind: 'end', late: late, kept: kept, keptMore: await more('kept') });
  });
})();
)JS";

TEST_F(BridgePage, AnAnswerThatComesAfterItsPageHasGoneKeepsNoRest) {
  const fs::path data = root / "data";
  fs::create_directories(data / "vontrel" / "serial-ports");
  vontrel::testing::PlayedTerminal scale(data / "vontrel" / "serial-ports", 4);
  start(late_hook, {"XDG_DATA_HOME=" + data.string()});
  ASSERT_TRUE(reports(120s, "asked")) << log();
  // The read runs: it has asked the scale for a weight, which waits.
  ASSERT_FALSE(scale.read(1, 60s).empty()) << log();
  // A second start of the folder hands over to the page, which reloads.
  pid_t second = vontrel::testing::start_page_program({VONTREL_PROGRAM,
                                                       {shop().string(), "--self-kiosk"},
                                                       root,
                                                       root / "hook.js",
                                                       root / "second.out",
                                                       root / "second.log",
                                                       {"XDG_DATA_HOME=" + data.string()}});
  ASSERT_NE(second, -1);
  ASSERT_TRUE(vontrel::testing::wait_for_process_end(second, 60s));
  ::waitpid(second, nullptr, 0);
  auto reloaded = reports(120s, "reloaded");
  ASSERT_TRUE(reloaded) << log();
  // The first read still held the scale when the new page began; its call
  // went with its page, and the bridge holds nothing of it while the read
  // goes on.
  ASSERT_EQ(reloaded->back()["held"], true) << reloaded->back().dump();
  auto held = reports(120s, "bridge-held");
  ASSERT_TRUE(held) << log();
  for (const char* table : {"waiting", "answers", "uploads"}) {
    const Json& ids = held->back()["held"][table];
    ASSERT_TRUE(ids.is_array()) << table << ": " << held->back().dump();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), Json("late")), ids.end()) << table << ": " << held->back().dump();
  }

  // From now on the scale answers each request with a steady weight.
  const auto frame = vontrel::devices::testing::scale_text_frame('S', ' ', "0.750 kg");
  std::atomic<bool> answering{true};
  std::thread player([&] {
    while (answering)
      if (!scale.read(1, 100ms).empty()) scale.write(std::string(frame.begin(), frame.end()));
  });
  auto seen = reports(120s);
  answering = false;
  player.join();
  ASSERT_TRUE(seen) << log();
  const Json& end = seen->back();
  EXPECT_EQ(end["late"], (Json{{"status", 422}, {"text", "The call has no answer left to read"}})) << end.dump();
  EXPECT_EQ(end["kept"], 1) << end.dump();
  EXPECT_EQ(end["keptMore"], (Json{{"status", 200}, {"text", ""}})) << end.dump();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

}  // namespace
