// A shop's backup through the real page: the program runs under a display
// (start it with xvfb-run -a) on a shop database filled to 64 MiB, and its
// own page drives pos_db_export, backup_unzip_sqlite and pos_db_restore
// through window.__VONTREL__.invoke. For each command it reports the peak
// resident size above idle of the program's process (the system's exact
// peak, and the largest of its sizes sampled every 50 ms) and of the page's
// process (WebKitWebProcess), over the database's size (targets: at most 4,
// the unzip 3.5, and 16), and the command's time as the page sees it
// against its baseline on the same files (target: at most 3 times):
// `sqlite3 .backup` for the export, `unzip` for the unzip, copying the file
// for the restore. Ten seconds after each command, with the page holding
// only what it keeps, the page's process should be back within 256 MiB of
// its size before the command's input was made. A last step reads the
// export's answer as bytes only, dropping them, to show what carrying the
// answer costs before the page builds a value from it. Last, what the
// page's own engine needs to read such an array into bytes and to make one
// from bytes, and the least time each command could take with that alone
// beside its baseline.
// Usage: page_backup_bench [program] [picture bytes] (the build's own vontrel
// by default; 64 bytes of noise a picture by default). Larger pictures make
// a database that compresses less, and so a larger archive for the unzip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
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
using vontrel::bench::process_peak_reset;
using vontrel::bench::process_status_kib;

constexpr std::uintmax_t database_size = std::uintmax_t{64} << 20;

// Runs a program to its end; its exit status (-1 when it could not start).
int run(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The median time of three runs of a program, in milliseconds.
double timed_ms(const std::vector<std::string>& args, const std::function<void()>& before = {}) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    if (before) before();
    auto start = std::chrono::steady_clock::now();
    run(args);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

// The template database with tables of items and bills, their texts and
// pictures, filled to the size asked through the sqlite3 shell.
bool fill_database(const fs::path& path, int picture_bytes) {
  fs::copy_file(VONTREL_BLANK_DATABASE, path, fs::copy_options::overwrite_existing);
  const fs::path script = path.parent_path() / "fill.sql";
  {
    std::ofstream sql(script);
    sql << "CREATE TABLE bench_item(id INTEGER PRIMARY KEY, code TEXT, name TEXT, price REAL, picture BLOB);\n"
           "CREATE TABLE bench_bill(id INTEGER PRIMARY KEY, docno TEXT, total REAL, note TEXT);\n";
  }
  if (run({"sqlite3", path.string(), ".read " + script.string()}) != 0) return false;
  for (int batch = 0; fs::file_size(path) < database_size; ++batch) {
    std::ofstream(script, std::ios::trunc) << fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
        "INSERT INTO bench_item(code,name,price,picture) SELECT 'I{0}-'||i, 'Item '||hex(randomblob(12)), i*0.05, "
        "randomblob({1}) FROM n;\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
        "INSERT INTO bench_bill(docno,total,note) SELECT 'CS{0}-'||i, i*1.5, 'Paid by card '||(i%7) FROM n;\n",
        batch, picture_bytes);
    if (run({"sqlite3", path.string(), ".read " + script.string()}) != 0) return false;
  }
  return true;
}

// Serves one file to any page over loopback, with the header that lets the
// program's page read it.
class FileServer {
 public:
  explicit FileServer(fs::path file) : file_(std::move(file)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FileServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (true) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      (void)::recv(client, buffer, sizeof buffer, 0);
      std::ifstream in(file_, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string head = fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nAccess-Control-Allow-Origin: *\r\n"
          "Content-Length: {}\r\nConnection: close\r\n\r\n",
          body.size());
      (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      for (std::size_t at = 0; at < body.size();) {
        ssize_t n = ::send(client, body.data() + at, body.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }
  fs::path file_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The page's side: each step reports "idle", waits while the bench takes
// the idle sizes, runs its command and reports "done" with its time. The
// inputs (the exported bytes, the archive's bytes) are plain arrays of
// numbers the page holds before its step starts, as a page holds a file it
// has read.
constexpr const char* page_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function pause(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  // A step at "rest" holds only what earlier steps kept. It then makes its
  // input (`prepare`), and at "idle" holds it as a page holds a file it has
  // read. Once the call has ended the page drops the input and all of the
  // answer but what `keep` takes of it, so that ten seconds on ("settled")
  // its process should hold no more than at rest and what it kept.
  async function step(name, prepare, run, keep) {
    post({ kind: 'rest', step: name });
    await pause(500);
    var input = prepare ? await prepare() : null;
    post({ kind: 'idle', step: name });
    await pause(4000);
    var start = performance.now(), value = null, error = null;
    try { value = await run(input); } catch (e) { error = String(e).slice(0, 300); }
    post({ kind: 'done', step: name, ms: performance.now() - start, error: error });
    input = null;
    var kept = keep && value ? keep(value) : null;
    value = null;
    await pause(10000);
    post({ kind: 'settled', step: name });
    await pause(500);
    return kept;
  }
  // What the page's own engine needs whatever carries the bytes: reading
  // an array of numbers into bytes (the least a restore's argument takes to
  // send) and making such an array from bytes (the least an export's answer
  // takes to become the value the page sees), each the fastest of the ways
  // this engine has.
  function fastest(ways, input) {
    var best = Infinity, length = -1;
    ways.forEach(function (way) {
      var start = performance.now(), out = way(input), ms = performance.now() - start;
      if (ms < best) best = ms;
      length = out.length;
    });
    return { ms: best, length: length };
  }
  var reads = [
    function (values) { var bytes = new Uint8Array(values.length); bytes.set(values); return bytes; },
    function (values) {
      var bytes = new Uint8Array(values.length);
      for (var i = 0; i < values.length; i++) bytes[i] = values[i];
      return bytes;
    },
  ];
  var makes = [
    function (bytes) {
      var values = new Array(bytes.length);
      for (var i = 0; i < bytes.length; i++) values[i] = bytes[i];
      return values;
    },
    function (bytes) { return Array.prototype.map.call(bytes, function (b) { return b; }); },
    function (bytes) { return Array.prototype.slice.call(bytes); },
  ];
  function engineFloor(values) {
    var read = fastest(reads, values), bytes = reads[0](values), make = fastest(makes, bytes);
    return { readMs: read.ms, makeMs: make.ms, same: read.length === values.length && make.length === values.length };
  }
  window.addEventListener('load', async function () {
    var b = window.__VONTREL__;
    await pause(8000);
    // The export is kept as bytes, as a page keeps a file it will save.
    var exported = await step('pos_db_export', null, function () { return b.invoke('pos_db_export'); },
                              function (answer) { return Uint8Array.from(answer.data); });
    var exportLength = exported ? exported.length : -1;
    var unzipLength = await step('backup_unzip_sqlite', async function () {
      var zip = new Uint8Array(await (await fetch('http://127.0.0.1:@PORT@/backup.zip')).arrayBuffer());
      return Array.from(zip);
    }, function (zipBytes) {
      return b.invoke('backup_unzip_sqlite', { req: { data: zipBytes } });
    }, function (answer) { return answer.database.length; });
    await step('pos_db_restore', function () { return exported ? Array.from(exported) : []; }, function (bytes) {
      return b.invoke('pos_db_restore', { req: { data: bytes, backupBeforeReplace: false } });
    });
    // The export's answer read as bytes and dropped, a range at a time as
    // the bridge reads it: what carrying it costs before the page builds a
    // value from it.
    var transferred = await step('export_bytes_only', null, async function () {
      var bridge = 'vontrel://app/__vontrel_bridge__/', range = 16 << 20, call = 'bench', body = new TextEncoder().encode('{}');
      var r = await fetch(bridge + 'call?key=@BRIDGE_KEY@&call=' + call + '&kind=json&size=' + body.length +
                          '&range=' + range + '&name=pos_db_export', { method: 'POST', body: body, cache: 'no-store' });
      var total = +r.headers.get('X-Vontrel-Answer-Size'), length = 0, pieces = 0, ranges = 1;
      for (;;) {
        var reader = r.body.getReader();
        for (;;) {
          var piece = await reader.read();
          if (piece.done) break;
          length += piece.value.length;
          pieces++;
        }
        if (!(length < total)) break;
        r = await fetch(bridge + 'more?key=@BRIDGE_KEY@&call=' + call + '&from=' + length + '&range=' + range,
                        { method: 'POST', body: '', cache: 'no-store' });
        ranges++;
      }
      return { length: length, pieces: pieces, ranges: ranges };
    }, function (counts) { return counts; });
    post({ kind: 'end', exportLength: exportLength, unzipLength: unzipLength, transferred: transferred,
           floor: exported ? engineFloor(Array.from(exported)) : null });
  });
})();
)JS";

// A step's figures: the peaks above idle of the program and of its page
// (the program's both as the system's exact peak and as the largest of its
// sizes sampled every 50 ms), the page's size at idle and ten seconds after
// the step, the time the page saw, and its error if it failed.
struct Figures {
  double ours_mib = 0, ours_sampled_mib = 0, page_mib = 0, ms = 0;
  double page_rest_mib = 0, page_idle_mib = 0, page_settled_mib = 0;
  std::string error;
};

// What the page reported: each step's figures and its last report ("end").
struct PageRun {
  std::map<std::string, Figures> figures;
  Json end;
};

// What the bench follows while the page runs: its process, each step's
// idle sizes (KiB), and the step under way with the largest size sampled.
struct Following {
  pid_t pid = -1;
  std::optional<pid_t> page;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> idle;
  std::string running;
  std::int64_t sampled_kib = 0;
};

// The folders of one run: the shop, a home and a private runtime folder.
void folders_make(const fs::path& folder, const fs::path& shop) {
  fs::create_directories(shop);
  fs::create_directories(folder / "home");
  fs::create_directories(folder / "run");
  ::chmod((folder / "run").c_str(), 0700);
}

// The baselines on the same files, by the command they stand beside.
std::map<std::string, double> baselines(const fs::path& folder, const fs::path& database, const fs::path& archive) {
  std::map<std::string, double> baseline;
  baseline["pos_db_export"] = timed_ms({"sqlite3", database.string(), ".backup " + (folder / "copy.sqlite").string()});
  baseline["backup_unzip_sqlite"] =
      timed_ms({"unzip", "-o", "-q", archive.string(), "-d", (folder / "unzipped").string()});
  baseline["pos_db_restore"] = timed_ms({"cp", database.string(), (folder / "copy.sqlite").string()});
  return baseline;
}

double kib_as_mib(std::int64_t kib) { return static_cast<double>(kib) / 1024; }

// Takes in one line the page wrote: the page's size at "rest", the idle
// sizes at "idle", the step's figures at "done", the page's size at
// "settled", the last report at "end".
void report_take(const Json& report, Following& on, PageRun& run) {
  const std::string kind = report.value("kind", "");
  if (!on.page) on.page = child_process(on.pid, "WebKitWebProcess");
  if (!on.page) return;
  if (kind == "end") {
    run.end = report;
    return;
  }
  const std::string step = report.value("step", "");
  Figures& f = run.figures[step];
  if (kind == "rest") {
    f.page_rest_mib = kib_as_mib(process_status_kib(*on.page, "VmRSS:").value_or(0));
  } else if (kind == "idle") {
    process_peak_reset(on.pid);
    process_peak_reset(*on.page);
    on.idle[step] = {process_status_kib(on.pid, "VmRSS:").value_or(0),
                     process_status_kib(*on.page, "VmRSS:").value_or(0)};
    on.running = step;
    on.sampled_kib = on.idle[step].first;
    f.page_idle_mib = kib_as_mib(on.idle[step].second);
  } else if (kind == "done") {
    on.running.clear();
    f.ours_mib = kib_as_mib(process_status_kib(on.pid, "VmHWM:").value_or(0) - on.idle[step].first);
    f.ours_sampled_mib = kib_as_mib(on.sampled_kib - on.idle[step].first);
    f.page_mib = kib_as_mib(process_status_kib(*on.page, "VmHWM:").value_or(0) - on.idle[step].second);
    f.ms = report["ms"].get<double>();
    if (!report["error"].is_null()) f.error = report["error"];
  } else if (kind == "settled") {
    f.page_settled_mib = kib_as_mib(process_status_kib(*on.page, "VmRSS:").value_or(0));
  }
}

// Follows the page's reports in `output` until its last one, the program's
// early end or an hour, sampling the program's size every 50 ms while a step
// runs; then ends the program.
PageRun page_follow(pid_t pid, const fs::path& output) {
  PageRun run;
  Following on;
  on.pid = pid;
  std::size_t seen = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 60min; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fputs("the program ended early\n", stderr);
      break;
    }
    if (!on.running.empty()) on.sampled_kib = std::max(on.sampled_kib, process_status_kib(pid, "VmRSS:").value_or(0));
    std::ifstream in(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (; seen < lines.size(); ++seen) {
      Json report = Json::parse(lines[seen], nullptr, false);
      if (!report.is_discarded()) report_take(report, on, run);
    }
    if (!run.end.is_null()) break;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return run;
}

// The table of each step's figures against the database's size and the
// step's baseline, and what the page saw.
constexpr const char* steps[] = {"pos_db_export", "backup_unzip_sqlite", "pos_db_restore", "export_bytes_only"};

// The page's process ten seconds after each command against its size at
// the step's rest (target: at most 256 MiB above it), and against its size
// before the first command: what earlier steps left shows there, on top of
// what the page keeps (the export's bytes).
void settled_print(const PageRun& run) {
  fmt::print("{:<22} {:>10} {:>10} {:>15} {:>11} {:>12}\n", "page after command", "rest MiB", "idle MiB",
             "after 10 s MiB", "above rest", "above start");
  auto first = run.figures.find(steps[0]);
  const double start = first == run.figures.end() ? 0 : first->second.page_rest_mib;
  for (const char* step : steps) {
    auto found = run.figures.find(step);
    if (found == run.figures.end()) continue;
    const Figures& f = found->second;
    fmt::print("{:<22} {:>10.1f} {:>10.1f} {:>15.1f} {:>11.1f} {:>12.1f}\n", step, f.page_rest_mib, f.page_idle_mib,
               f.page_settled_mib, f.page_settled_mib - f.page_rest_mib, f.page_settled_mib - start);
  }
}

void figures_print(PageRun& run, std::map<std::string, double> baseline, std::uintmax_t size, const fs::path& archive,
                   const std::string& program, const std::string& log) {
  const double mib = static_cast<double>(size) / (1 << 20);
  fmt::print("database {:.1f} MiB, archive {:.1f} MiB; program {}\n", mib,
             static_cast<double>(fs::file_size(archive)) / (1 << 20), program);
  fmt::print("{:<22} {:>9} {:>6} {:>12} {:>6} {:>9} {:>6} {:>9} {:>9} {:>6}\n", "command", "ours MiB", "x db",
             "sampled MiB", "x db", "page MiB", "x db", "ms", "base ms", "x base");
  baseline["export_bytes_only"] = baseline["pos_db_export"];
  for (const char* step : steps) {
    auto found = run.figures.find(step);
    if (found == run.figures.end()) {
      fmt::print("{:<22} no figures (see {})\n", step, log);
      continue;
    }
    const Figures& f = found->second;
    fmt::print("{:<22} {:>9.1f} {:>6.2f} {:>12.1f} {:>6.2f} {:>9.1f} {:>6.2f} {:>9.0f} {:>9.0f} {:>6.1f}{}\n", step,
               f.ours_mib, f.ours_mib / mib, f.ours_sampled_mib, f.ours_sampled_mib / mib, f.page_mib, f.page_mib / mib,
               f.ms, baseline[step], f.ms / baseline[step], f.error.empty() ? "" : "  error: " + f.error);
  }
  settled_print(run);
  if (run.end.is_null()) return;
  fmt::print("page saw {} exported bytes and {} unzipped bytes; the export's answer alone: {}\n",
             run.end["exportLength"].dump(), run.end["unzipLength"].dump(), run.end["transferred"].dump());
  const Json& floor = run.end["floor"];
  if (!floor.is_object()) return;
  // The least each command can take through this page, however its bytes
  // cross, even for nothing: the file work of its baseline plus what the
  // page's engine needs for its arrays.
  const double read = floor.value("readMs", 0.0), make = floor.value("makeMs", 0.0);
  // The archive's array is this much of the database's.
  const double zip_share = static_cast<double>(fs::file_size(archive)) / static_cast<double>(size);
  fmt::print("the page's engine alone: reading the array into bytes {:.0f} ms, making it from bytes {:.0f} ms{}\n",
             read, make, floor.value("same", false) ? "" : " (lengths differ)");
  fmt::print("least possible, x base: export {:.1f} (make), unzip {:.1f} (read the archive, make), restore {:.1f} "
             "(read)\n",
             (baseline["pos_db_export"] + make) / baseline["pos_db_export"],
             (baseline["backup_unzip_sqlite"] + read * zip_share + make) / baseline["backup_unzip_sqlite"],
             (baseline["pos_db_restore"] + read) / baseline["pos_db_restore"]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : VONTREL_PROGRAM;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fputs("needs a display: run it under xvfb-run -a\n", stderr);
    return 2;
  }
  const fs::path folder = fs::temp_directory_path() / fmt::format("vpb-{}", ::getpid());
  const fs::path shop = folder / "shop";
  folders_make(folder, shop);
  const fs::path database = shop / "vontrel-0001.sqlite";
  if (!fill_database(database, argc > 2 ? std::max(1, std::atoi(argv[2])) : 64)) {
    std::fputs("the database could not be filled\n", stderr);
    return 1;
  }
  const auto size = fs::file_size(database);
  const fs::path archive = folder / "backup.zip";
  run({"zip", "-j", "-q", archive.string(), database.string()});
  const std::map<std::string, double> baseline = baselines(folder, database, archive);

  FileServer server(archive);
  std::string hook = page_hook;
  hook.replace(hook.find("@PORT@"), 6, std::to_string(server.port()));
  std::ofstream(folder / "hook.js") << hook;
  const fs::path output = folder / "page.out";
  const std::string log = (folder / "program.log").string();
  const pid_t pid =
      vontrel::testing::start_page_program({program, {shop.string()}, folder, folder / "hook.js", output, log, {}});
  if (pid == -1) {
    std::fputs("the program did not start\n", stderr);
    return 1;
  }
  PageRun page_run = page_follow(pid, output);
  figures_print(page_run, baseline, size, archive, program, log);
  if (page_run.figures.size() < 4) {
    std::ifstream in(log);
    fmt::print("the program's log:\n{}\n", std::string(std::istreambuf_iterator<char>(in), {}));
    return 1;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
