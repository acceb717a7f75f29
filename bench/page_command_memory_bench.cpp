// The memory a long run of page commands leaves behind: the program runs
// under a display (start it with xvfb-run -a) on a blank shop database, and
// its own page calls window.__VONTREL__.invoke without end, three calls at a
// time (a read of the shop database, the version and the database's path,
// the soak's round), 100,000 calls by default. Every 2,000 calls the page
// stops for a moment, reports its counts and asks the shell what the bridge
// holds; the bench then samples the program's resident and anonymous
// memory, its page's (WebKitWebProcess) and the web views' network process
// (WebKitNetworkProcess), and every fifth sample the program's heap in use
// (bench/allocator_at_rest.py, gdb attached for a moment, no trim). It
// prints every sample, then for each figure its change across the run's
// second half, the spread of its samples there, its least-squares slope in
// bytes a call, and the same of the floors it falls back to (the lowest
// sample of each tenth of the run), and the most the bridge held at any
// sample (the page waits for every answer before it asks, so any call
// still held there is one the bridge failed to let go).
// With "new-addresses" or "one-address" the page makes as many requests to
// the bridge's path without the window's key, which the shell refuses
// before it reads them: what WebKit keeps of the loads alone, without a
// command, the bridge's tables or its page script, each load at an address
// of its own or all at one.
// Usage: page_command_memory_bench [calls] [commands|new-addresses|one-address] [program]
// (100,000 commands by the build's own vontrel by default).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include "program_processes.hpp"
#include "testing/page_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using vontrel::bench::child_process;
using vontrel::bench::process_status_kib;

constexpr int calls_a_sample = 2000;
constexpr int samples_a_heap_probe = 5;

// The page's side. Each round's three calls overlap, as a selling screen's
// do; the page reads every answer before the next round, and after every
// `every` calls it waits a moment so that the bench samples a page with no
// call under way.
constexpr const char* page_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  var total = @CALLS@, every = @EVERY@;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function pause(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  var calls = [
    function (b) { return b.invoke('pos_db_query', { req: { sql: 'SELECT CODE, VALUE FROM setting_preference' } }); },
    function (b) { return b.invoke('app_get_version'); },
    function (b) { return b.invoke('get_pos_db_path', { original: true }); },
  ];
  // As many requests to the bridge's path without the window's key, which
  // the shell refuses before it reads them: WebKit's own loads alone, each
  // at an address of its own (as every call's had while its number was
  // random) or all at one address.
  function refused(address) {
    return fetch('vontrel://app/__vontrel_bridge__/call?call=' + address() + '&size=2&kind=json&range=16777216' +
                 '&name=app_get_version', { method: 'POST', body: '{}', cache: 'no-store' }).then(function (r) {
      return r.text().then(function () { if (r.status !== 403) throw 'answered ' + r.status; });
    });
  }
  function newAddress() {
    var words = new Uint32Array(4);
    crypto.getRandomValues(words);
    return Array.prototype.map.call(words, function (w) { return w.toString(16); }).join('');
  }
  var kind = '@KIND@';
  if (kind !== 'commands') {
    var address = kind === 'new-addresses' ? newAddress : function () { return 'one'; };
    calls = calls.map(function () { return function () { return refused(address); }; });
  }
  window.addEventListener('load', async function () {
    var b = window.__VONTREL__, done = 0, failed = 0, firstError = '', sampled = 0;
    function counted(promise) {
      return promise.then(function () { done += 1; }, function (error) {
        failed += 1;
        if (firstError === '') firstError = String(error).slice(0, 300);
      });
    }
    async function sample() {
      post({ kind: 'sample', calls: done + failed, failed: failed, firstError: firstError });
      window.webkit.messageHandlers.vontrelTestHook.postMessage('bridge-held');
      await pause(300);
    }
    await pause(3000);
    await sample();
    while (done + failed < total) {
      await Promise.all(calls.map(function (call) { return counted(call(b)); }));
      if (done + failed - sampled >= every) {
        sampled = done + failed;
        await sample();
      }
    }
    if (sampled !== done + failed) await sample();
    post({ kind: 'end', calls: done + failed, failed: failed, firstError: firstError });
  });
})();
)JS";

// One sample: the calls made by then and each process's sizes (KiB), the
// program's heap in use (bytes) when it was probed, and what the bridge held.
struct Sample {
  std::int64_t calls = 0;
  std::int64_t ours_rss = 0, ours_anon = 0, page_rss = 0, page_anon = 0, network_rss = 0;
  std::optional<std::int64_t> heap_bytes;
  std::int64_t waiting = -1, answers = -1, uploads = -1;
};

// The program's heap in use, from the allocator's own count with gdb
// attached for a moment; none when the probe could not run.
std::optional<std::int64_t> heap_in_use(pid_t pid, const fs::path& folder) {
  const fs::path out = folder / "heap.jsonl";
  const std::string command = fmt::format(
      "/usr/bin/python3 {}/allocator_at_rest.py --pid {} --settle 0 --no-trim --out {} >/dev/null 2>&1",
      VONTREL_BENCH_SOURCE_DIR, pid, out.string());
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  const Json row = Json::parse(last, nullptr, false);
  if (!row.is_object() || !row["in_use_bytes"].is_number_integer()) return std::nullopt;
  return row["in_use_bytes"].get<std::int64_t>();
}

std::int64_t table_size(const Json& held, const char* table) {
  return held.contains(table) && held[table].is_array() ? static_cast<std::int64_t>(held[table].size()) : -1;
}

// What the page reported and the bench sampled, until its last report.
struct Run {
  std::vector<Sample> samples;
  Json end;
  std::string error;
};

// Follows the page's reports until its "end", the program's early end or
// three hours: a "sample" report takes the processes' sizes, the bridge's
// answer that follows it fills in that sample's tables.
Run run_follow(pid_t pid, const fs::path& folder) {
  Run run;
  std::size_t seen = 0;
  std::optional<pid_t> page, network;
  for (auto deadline = std::chrono::steady_clock::now() + 180min; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      run.error = "the program ended early";
      return run;
    }
    std::ifstream in(folder / "page.out");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (; seen < lines.size(); ++seen) {
      const Json report = Json::parse(lines[seen], nullptr, false);
      if (!report.is_object()) continue;
      const std::string kind = report.value("kind", "");
      if (kind == "sample") {
        if (!page) page = child_process(pid, "WebKitWebProcess");
        if (!network) network = child_process(pid, "WebKitNetworkProcess");
        Sample s;
        s.calls = report.value("calls", std::int64_t{0});
        s.ours_rss = process_status_kib(pid, "VmRSS:").value_or(-1);
        s.ours_anon = process_status_kib(pid, "RssAnon:").value_or(-1);
        s.page_rss = page ? process_status_kib(*page, "VmRSS:").value_or(-1) : -1;
        s.page_anon = page ? process_status_kib(*page, "RssAnon:").value_or(-1) : -1;
        s.network_rss = network ? process_status_kib(*network, "VmRSS:").value_or(-1) : -1;
        if (run.samples.size() % samples_a_heap_probe == 0) s.heap_bytes = heap_in_use(pid, folder);
        run.samples.push_back(s);
      } else if (kind == "bridge-held" && !run.samples.empty()) {
        Sample& s = run.samples.back();
        s.waiting = table_size(report["held"], "waiting");
        s.answers = table_size(report["held"], "answers");
        s.uploads = table_size(report["held"], "uploads");
      } else if (kind == "end") {
        run.end = report;
        return run;
      }
    }
  }
  run.error = "the page did not end within three hours";
  return run;
}

using Points = std::vector<std::pair<double, double>>;

double least_squares_slope(const Points& points) {
  if (points.size() < 2) return 0;
  double mean_x = 0, mean_y = 0;
  for (const auto& [x, y] : points) {
    mean_x += x;
    mean_y += y;
  }
  mean_x /= static_cast<double>(points.size());
  mean_y /= static_cast<double>(points.size());
  double across = 0, square = 0;
  for (const auto& [x, y] : points) {
    across += (x - mean_x) * (y - mean_y);
    square += (x - mean_x) * (x - mean_x);
  }
  return square > 0 ? across / square : 0;
}

// The lowest sample of each tenth of the run: the page's collector lets its
// process grow tens of MiB between its runs and gives it back, so what a
// page keeps shows in the floors its size falls back to.
Points tenth_floors(const Points& points, double calls) {
  Points floors;
  for (int tenth = 0; tenth < 10; ++tenth) {
    std::optional<std::pair<double, double>> lowest;
    for (const auto& point : points)
      if (point.first >= calls * tenth / 10 && (point.first < calls * (tenth + 1) / 10 || tenth == 9) &&
          (!lowest || point.second < lowest->second))
        lowest = point;
    if (lowest) floors.push_back(*lowest);
  }
  return floors;
}

// A figure across the run's second half, in bytes: its change from the
// half's first sample to its last, the spread of its samples, the
// least-squares slope a call, and the same of the floors of the half's
// tenths.
struct Trend {
  std::size_t samples = 0;
  double change = 0, spread = 0, slope = 0, floor_change = 0, floor_slope = 0;
};

Trend second_half_trend(const Points& points, double calls) {
  Points half;
  for (const auto& point : points)
    if (point.first >= calls / 2) half.push_back(point);
  Trend trend;
  trend.samples = half.size();
  if (half.size() < 2) return trend;
  auto [low, high] = std::minmax_element(half.begin(), half.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
  trend.change = half.back().second - half.front().second;
  trend.spread = high->second - low->second;
  trend.slope = least_squares_slope(half);
  Points floors;
  for (const auto& floor : tenth_floors(points, calls))
    if (floor.first >= calls / 2) floors.push_back(floor);
  if (floors.size() >= 2) trend.floor_change = floors.back().second - floors.front().second;
  trend.floor_slope = least_squares_slope(floors);
  return trend;
}

void trend_print(const char* name, const std::vector<Sample>& samples, auto value) {
  Points points;
  for (const Sample& s : samples)
    if (auto v = value(s)) points.emplace_back(static_cast<double>(s.calls), *v);
  const Trend t = second_half_trend(points, static_cast<double>(samples.back().calls));
  fmt::print("{:<26} {:>7} {:>12.0f} {:>12.0f} {:>9.1f} {:>14.0f} {:>11.1f}\n", name, t.samples, t.change, t.spread,
             t.slope, t.floor_change, t.floor_slope);
}

std::optional<double> kib_bytes(std::int64_t kib) {
  return kib < 0 ? std::nullopt : std::optional<double>(static_cast<double>(kib) * 1024);
}

void figures_print(const Run& run) {
  fmt::print("{:>8} {:>10} {:>10} {:>13} {:>10} {:>10} {:>10} {:>8} {:>8} {:>8}\n", "calls", "ours RSS", "ours anon",
             "ours heap B", "page RSS", "page anon", "net RSS", "waiting", "answers", "uploads");
  std::int64_t most_held = 0;
  for (const Sample& s : run.samples) {
    fmt::print("{:>8} {:>10} {:>10} {:>13} {:>10} {:>10} {:>10} {:>8} {:>8} {:>8}\n", s.calls, s.ours_rss, s.ours_anon,
               s.heap_bytes ? std::to_string(*s.heap_bytes) : "-", s.page_rss, s.page_anon, s.network_rss, s.waiting,
               s.answers, s.uploads);
    most_held = std::max({most_held, s.waiting, s.answers, s.uploads});
  }
  if (run.samples.empty()) return;
  fmt::print("\nacross the second half (from call {}), in bytes; slopes in bytes a call:\n",
             run.samples.back().calls / 2);
  fmt::print("{:<26} {:>7} {:>12} {:>12} {:>9} {:>14} {:>11}\n", "figure", "samples", "change", "spread", "slope",
             "floors' change", "floor slope");
  trend_print("program resident", run.samples, [](const Sample& s) { return kib_bytes(s.ours_rss); });
  trend_print("program anonymous", run.samples, [](const Sample& s) { return kib_bytes(s.ours_anon); });
  trend_print("program heap in use", run.samples, [](const Sample& s) -> std::optional<double> {
    return s.heap_bytes ? std::optional<double>(static_cast<double>(*s.heap_bytes)) : std::nullopt;
  });
  trend_print("page resident", run.samples, [](const Sample& s) { return kib_bytes(s.page_rss); });
  trend_print("page anonymous", run.samples, [](const Sample& s) { return kib_bytes(s.page_anon); });
  trend_print("network process resident", run.samples, [](const Sample& s) { return kib_bytes(s.network_rss); });
  const bool every_look = std::all_of(run.samples.begin(), run.samples.end(), [](const Sample& s) {
    return s.waiting >= 0 && s.answers >= 0 && s.uploads >= 0;
  });
  fmt::print("the bridge held at most {} calls at a sample{}\n", most_held,
             every_look ? "" : " (some samples have no answer from the bridge: -1)");
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::max(3L, std::atol(argv[1])) : 100'000L;
  const std::string kind = argc > 2 ? argv[2] : "commands";
  if (kind != "commands" && kind != "new-addresses" && kind != "one-address") {
    std::fputs("the kind of run is commands, new-addresses or one-address\n", stderr);
    return 2;
  }
  const std::string program = argc > 3 ? argv[3] : VONTREL_PROGRAM;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fputs("needs a display: run it under xvfb-run -a\n", stderr);
    return 2;
  }
  const fs::path folder = fs::temp_directory_path() / fmt::format("vpcm-{}", ::getpid());
  fs::create_directories(folder / "shop");
  fs::copy_file(VONTREL_BLANK_DATABASE, folder / "shop" / "vontrel-0001.sqlite");
  std::string hook = page_hook;
  hook.replace(hook.find("@CALLS@"), 7, std::to_string(calls));
  hook.replace(hook.find("@EVERY@"), 7, std::to_string(calls_a_sample));
  hook.replace(hook.find("@KIND@"), 6, kind);
  std::ofstream(folder / "hook.js") << hook;
  const fs::path log = folder / "program.log";
  const pid_t pid = vontrel::testing::start_page_program(
      {program, {(folder / "shop").string()}, folder, folder / "hook.js", folder / "page.out", log, {}});
  if (pid == -1) {
    std::fputs("the program did not start\n", stderr);
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  const Run run = run_follow(pid, folder);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::kill(pid, SIGTERM);
  for (int look = 0; look < 3000 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++look) std::this_thread::sleep_for(10ms);
  vontrel::testing::end_page_program(pid);
  fmt::print("program {}; {} {} asked, {:.0f} s\n", program, calls,
             kind == "commands" ? "calls" : "refused requests (" + kind + ")", seconds);
  figures_print(run);
  if (!run.end.is_null())
    fmt::print("the page made {} calls, {} failed{}\n", run.end["calls"].dump(), run.end["failed"].dump(),
               run.end.value("firstError", "").empty() ? "" : ", the first: " + run.end.value("firstError", ""));
  if (!run.error.empty() || run.end.is_null() || run.end.value("failed", 1) != 0) {
    std::ifstream in(log);
    fmt::print("{}; the program's log:\n{}\n", run.error, std::string(std::istreambuf_iterator<char>(in), {}));
    return 1;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
