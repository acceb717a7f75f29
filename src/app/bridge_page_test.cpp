// The page's side of the bridge in the running program: the values the page
// builds from a call's answer as its bytes arrive are the ones JSON.parse
// builds from the same answer's whole text, and an argument written in parts
// arrives as the text JSON.stringify writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "shared/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vontrel::Json;
using namespace std::chrono_literals;
using namespace std::string_literals;

// The page side: each case is made twice, once through the page's bridge and
// once as a request of the same text to the bridge path read by
// response.json() (the answer's whole text through JSON.parse); the page
// compares the two values (numbers by Object.is, members in order, their
// prototypes, arrays without holes) and reports each case with the bridge's
// value.
constexpr const char* reader_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  var calls = 0, marks = {};
  function parsed(name, args) {
    var body = new TextEncoder().encode(JSON.stringify(args === undefined ? {} : args));
    var query = '?key=@BRIDGE_KEY@&call=reader' + (calls++) + '&kind=json&size=' + body.length +
                '&name=' + encodeURIComponent(name);
    return fetch('vontrel://app/__vontrel_bridge__/call' + query, { method: 'POST', body: body }).then(function (r) {
      marks[name + ' ' + calls] = r.headers.get('X-Vontrel-Byte-Arrays');
      return r.status === 200 ? r.json() : r.text().then(function (text) { throw text; });
    });
  }
  function same(a, b) {
    if (typeof a !== typeof b) return false;
    if (a === null || typeof a !== 'object') return Object.is(a, b);
    if (Array.isArray(a) !== Array.isArray(b) || Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
    var ka = Object.keys(a), kb = Object.keys(b);
    if (ka.length !== kb.length) return false;
    for (var i = 0; i < ka.length; i++)
      if (ka[i] !== kb[i] || !same(a[ka[i]], b[kb[i]])) return false;
    if (Array.isArray(a)) for (var j = 0; j < a.length; j++) if (!(j in a)) return false;
    return true;
  }
  var odd = 'quote " backslash \\ slash / controls \b\f\n\r\t \u0001 \u001f nul \u0000 end';
  var wide = 'caf\u00e9 \u4e2d\u6587 \ud83d\ude00 \u2028 \ufeff';
  var long = '\u00e9\u4e2d'.repeat(1500000) + ' \ud83d\ude00 end';
  var cases = [
    ['strings', 'pos_db_query', { req: { sql: 'SELECT ?1 AS odd, ?2 AS wide, ?3 AS empty, ?4 AS "k\u00e9y ""q"""', params: [odd, wide, '', 'x'] } }],
    ['numbers', 'pos_db_query', { req: { sql: 'SELECT -1 AS a, 0 AS b, -0.0 AS c, 1.5 AS d, -2.25e-7 AS e, 1e300 AS f, -1.5e300 AS g, ' +
      '9007199254740993 AS h, -9223372036854775808 AS i, 0.1 AS j, 255 AS k, 1000000000 AS l, 123456.789 AS m, ?1 AS n, ?2 AS o',
      params: [-0.5, 6.02e23] } }],
    ['null and empty', 'pos_db_query', { req: { sql: "SELECT NULL AS no_value, x'' AS no_bytes, x'00ff0a' AS bytes" } }],
    ['no rows', 'pos_db_query', { req: { sql: 'SELECT 1 AS one WHERE 0' } }],
    ['booleans', 'windows_support_status'],
    ['many rows', 'pos_db_query', { req: { sql: 'SELECT * FROM reader_case' } }],
    ['a large blob', 'pos_db_query', { req: { sql: 'SELECT 7 AS before, b, -7 AS after FROM reader_blob' } }],
    ['a long string', 'pos_db_query', { req: { sql: 'SELECT ?1 AS long, length(?1) AS length', params: [long] } }],
    ['a refusal', 'pos_db_query', { req: { sql: 'SELEC nothing' } }],
    ['a nested refusal', 'pos_db_query', { req: { sql: 1 } }]
  ];
  // Rows the cases read, written once.
  var setup = [
    'CREATE TABLE reader_case(i INTEGER, t TEXT, r REAL, b BLOB)',
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) ' +
      "INSERT INTO reader_case SELECT i - 1500, 'r\u00e9' || char(34) || '\\' || i || char(10), i * -0.125, " +
      'CASE WHEN i % 5 = 0 THEN randomblob(i % 300) ELSE NULL END FROM n',
    'CREATE TABLE reader_blob AS SELECT randomblob(3000000) AS b'
  ];
  window.addEventListener('load', async function () {
    var b = window.__VONTREL__;
    // A first start writes the shop's tables after the page has loaded; the
    // export below is restored, which needs them.
    for (var wait = 0; wait < 600; wait++) {
      var tables = await settle(b.invoke('pos_db_query', { req: { sql: "SELECT count(*) AS n FROM sqlite_master WHERE name = 'users'" } }));
      if (tables.ok && tables.value.rows[0].n === 1) break;
      await new Promise(function (resolve) { setTimeout(resolve, 100); });
    }
    for (var s = 0; s < setup.length; s++) {
      var made = await settle(b.invoke('pos_db_execute', { req: { sql: setup[s] } }));
      if (!made.ok || made.value.ok !== true) { post({ kind: 'end', setup: setup[s], made: made }); return; }
    }
    for (var i = 0; i < cases.length; i++) {
      var name = cases[i][0], command = cases[i][1], args = cases[i][2];
      var read = await settle(b.invoke(command, args));
      var whole = await settle(parsed(command, args));
      post({ kind: 'case', name: name, read: read, same: same(read, whole), marks: marks[command + ' ' + calls],
             long: name === 'a long string' && read.ok ? read.value.rows[0].long === long : null });
    }
    // The database crosses as its bytes: exported, restored from the page's
    // array (an argument of several parts) and exported again.
    var first = await settle(b.invoke('pos_db_export'));
    var restored = first.ok ? await settle(b.invoke('pos_db_restore', { req: { data: first.value.data, backupBeforeReplace: false } })) : first;
    var second = await settle(b.invoke('pos_db_export'));
    var bytes = first.ok && second.ok && first.value.data.length === second.value.data.length;
    for (var j = 0; bytes && j < first.value.data.length; j++) bytes = first.value.data[j] === second.value.data[j];
    post({ kind: 'end', restored: restored, length: first.ok ? first.value.data.length : -1, sameBytes: bytes,
           exported: first.ok ? Object.keys(first.value).map(function (k) { return [k, k === 'data' ? Array.isArray(first.value[k]) : first.value[k]]; }) : first });
  });
})();
)JS";

using vontrel::testing::BridgePage;

TEST_F(BridgePage, TheReaderBuildsWhatJsonParseBuildsFromTheWholeText) {
  start(reader_hook);
  auto seen = reports(600s);
  ASSERT_TRUE(seen) << log();
  std::map<std::string, Json> cases;
  for (const Json& report : *seen)
    if (report["kind"] == "case") cases[report["name"].get<std::string>()] = report;
  ASSERT_EQ(cases.size(), 10u) << seen->back().dump();
  for (const auto& [name, report] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(report["same"], true) << report.dump().substr(0, 2000);
    if (name.find("refusal") == std::string::npos) {
      EXPECT_EQ(report["read"]["ok"], true) << report.dump().substr(0, 2000);
    }
  }

  // What the page holds, as the page wrote it back.
  const Json& strings = cases["strings"]["read"]["value"]["rows"][0];
  EXPECT_EQ(strings["odd"], "quote \" backslash \\ slash / controls \b\f\n\r\t \x01 \x1f nul \0 end"s);
  EXPECT_EQ(strings["wide"], "caf\u00e9 \u4e2d\u6587 \U0001F600 \u2028 \ufeff");
  EXPECT_EQ(strings["empty"], "");
  EXPECT_EQ(strings["k\u00e9y \"q\""], "x");
  const Json& numbers = cases["numbers"]["read"]["value"]["rows"][0];
  EXPECT_EQ(numbers["a"], -1);
  EXPECT_EQ(numbers["d"], 1.5);
  EXPECT_EQ(numbers["e"], -2.25e-7);
  EXPECT_EQ(numbers["f"], 1e300);
  EXPECT_EQ(numbers["g"], -1.5e300);
  EXPECT_EQ(numbers["k"], 255);
  EXPECT_EQ(numbers["n"], -0.5);
  EXPECT_EQ(numbers["o"], 6.02e23);
  const Json& empty = cases["null and empty"]["read"]["value"]["rows"][0];
  EXPECT_EQ(empty, (Json{{"no_value", nullptr}, {"no_bytes", Json::array()}, {"bytes", Json{0, 255, 10}}}));
  EXPECT_EQ(cases["no rows"]["read"]["value"]["rows"], Json::array());
  EXPECT_EQ(cases["booleans"]["read"]["value"]["installed"], false);
  const Json& rows = cases["many rows"]["read"]["value"]["rows"];
  ASSERT_EQ(rows.size(), 3000u);
  EXPECT_EQ(rows[0]["i"], -1499);
  EXPECT_EQ(rows[2999]["t"], "r\u00e9\"\\3000\n");
  EXPECT_EQ(rows[2999]["r"], -375.0);
  EXPECT_EQ(rows[4]["b"].size(), 5u);
  EXPECT_EQ(rows[3]["b"], nullptr);
  const Json& blob = cases["a large blob"]["read"]["value"]["rows"][0];
  EXPECT_EQ(blob["before"], 7);
  EXPECT_EQ(blob["after"], -7);
  ASSERT_EQ(blob["b"].size(), 3'000'000u);
  EXPECT_TRUE(std::all_of(blob["b"].begin(), blob["b"].end(),
                          [](const Json& v) { return v.is_number_integer() && v >= 0 && v <= 255; }));
  // The answer names its byte arrays, where each one's '[' stands and its
  // count, so that the page makes room for each once.
  const std::string blob_head = R"({"columns":["before","b","after"],"rows":[{"before":7,"b":)";
  EXPECT_EQ(cases["a large blob"]["marks"], std::to_string(blob_head.size()) + ":3000000");
  EXPECT_EQ(cases["numbers"]["marks"], nullptr);
  // The long string went as an argument of several parts, cut inside its
  // wide characters, and came back whole.
  EXPECT_EQ(cases["a long string"]["long"], true);
  EXPECT_EQ(cases["a long string"]["read"]["value"]["rows"][0]["length"], 3'000'006);
  // A refusal rejects with the command's text, as the whole answer says.
  EXPECT_EQ(cases["a refusal"]["read"]["ok"], false);
  EXPECT_NE(cases["a refusal"]["read"]["error"].get<std::string>().find("SELEC"), std::string::npos);

  // The exported database went back as an array of numbers in parts and
  // came out again byte for byte.
  const Json& end = seen->back();
  EXPECT_EQ(end["restored"]["ok"], true) << end.dump();
  // The members around the bytes are the answer's own, in its order.
  EXPECT_EQ(end["exported"], Json::array({Json::array({"ok", true}), Json::array({"data", true})})) << end.dump();
  EXPECT_GT(end["length"].get<long>(), 3'000'000);
  EXPECT_EQ(end["sameBytes"], true);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

}  // namespace
