#pragma once
// Helpers of the backup, restore and recovery tests: running the outside
// tools (unzip, python3, sqlite3, sha256sum) on real files, a database with
// the tables a restore and a recovery require, and the driver that runs a
// restore, recovery, staging or start in a process of its own.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "localdb/test_support.hpp"
#include "platform/core/owner_mark.hpp"
#include "platform/core/process.hpp"
#include "shared/hex_digits.hpp"
#include "testing/program_runner.hpp"
#include "zip/zip_writer.hpp"

namespace vontrel::localdb::backuptest {

// Runs a shell command; its exit code and standard output.
inline std::pair<int, std::string> run(const std::string& command) {
  platform::ProcessSpec shell_run;
  shell_run.program = "/bin/sh";
  shell_run.arguments = {"-c", command};
  shell_run.output = platform::Stream::pipe;
  auto child = platform::start_process(shell_run);
  if (!child) return {-1, ""};
  auto outcome = child->finish();
  if (!outcome) return {-1, ""};
  return {outcome->exit_code, outcome->output};
}

// Debian's own interpreter when present: the tests need only its zipfile.
inline std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.native() + "'"; }

// The entry names python3's zipfile lists, one a line, after its own test
// of every entry's CRC ("ok" as the last line).
inline std::string python_entries(const std::filesystem::path& archive) {
  auto [code, out] = run(python() +
                         " -c 'import sys,zipfile\n"
                         "z=zipfile.ZipFile(sys.argv[1])\n"
                         "[print(i.filename, i.compress_type) for i in z.infolist()]\n"
                         "print(\"ok\" if z.testzip() is None else \"bad\")' " +
                         quoted(archive));
  return code == 0 ? out : "python3 failed: " + out;
}

inline bool unzip_test_passes(const std::filesystem::path& archive) {
  return run("unzip -tq " + quoted(archive) + " >/dev/null 2>&1").first == 0;
}

// An archive made by python3's zipfile: entries (name, file with the
// content) packed with the method ("stored", "deflated", "bzip2", "lzma").
inline void python_zip(const std::filesystem::path& archive, const std::string& method,
                       const std::vector<std::pair<std::string, std::filesystem::path>>& entries) {
  std::string command = python() +
                        " -c 'import sys,zipfile\n"
                        "m={\"stored\":zipfile.ZIP_STORED,\"deflated\":zipfile.ZIP_DEFLATED,"
                        "\"bzip2\":zipfile.ZIP_BZIP2,\"lzma\":zipfile.ZIP_LZMA}[sys.argv[2]]\n"
                        "z=zipfile.ZipFile(sys.argv[1],\"w\",m)\n"
                        "a=sys.argv[3:]\n"
                        "[z.write(a[i+1],a[i]) if a[i+1] else z.writestr(a[i],b\"\") for i in range(0,len(a),2)]\n"
                        "z.close()' " +
                        quoted(archive) + " " + method;
  for (const auto& [name, file] : entries) command += " '" + name + "' " + quoted(file);
  auto [code, out] = run(command);
  ASSERT_EQ(code, 0) << out;
}

inline std::string sha256sum_of(const std::filesystem::path& file) {
  auto [code, out] = run("sha256sum " + quoted(file));
  return code == 0 ? out.substr(0, 64) : "sha256sum failed";
}

inline std::string hex(std::span<const std::uint8_t> bytes) { return shared::hex_lower(bytes); }

// The text dump of a database through the sqlite3 shell: equal dumps mean
// equal content.
inline std::string dump(const std::filesystem::path& database) {
  auto [code, out] = run("sqlite3 " + quoted(database) + " .dump");
  return code == 0 ? out : "sqlite3 failed";
}

// The small schema plus the tables a restore and a recovery require, with a
// few rows.
inline constexpr const char* pos_tables_sql =
    "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);"
    "CREATE TABLE sl_cs (dockey INTEGER PRIMARY KEY, docno TEXT, amount REAL);"
    "INSERT INTO users (name) VALUES ('admin'), ('cashier');"
    "INSERT INTO sl_cs (docno, amount) VALUES ('CS-0001', 12.5), ('CS-0002', 7.25);";

// The id of a process that has ended (and been collected).
inline pid_t ended_process_id() {
  auto child = platform::start_process(platform::ProcessSpec{"/bin/true", {}});
  if (!child) {
    ADD_FAILURE() << "/bin/true did not start: " << child.error().message;
    return -1;
  }
  const pid_t id = child->id();
  (void)child->finish();
  return id;
}

// The test driver (test_drivers/restore_kill_driver.cpp): its exit code and
// error output; the code is -1 when it could not be started or did not end
// in time.
inline constexpr int driver_stopped_code = 86;
struct DriverRun {
  int code = -1;
  std::string errors;
};
inline DriverRun run_driver(const std::vector<std::string>& arguments) {
  auto outcome = vontrel::testing::run_program(VONTREL_RESTORE_KILL_DRIVER, arguments);
  if (!outcome) return {-1, "the driver did not start: " + outcome.error().message};
  if (outcome->timed_out) return {-1, "the driver did not end in time: " + outcome->errors};
  return {outcome->exit_code, outcome->errors};
}

// An operation stopped by the driver before each of its file operations in
// turn, until it runs through. After each stop a start runs (itself stopped
// once at each of its own steps, up to `start_stops`), then a start that
// runs to its end.
struct StopEveryStep {
  std::string what;  // "restore", for the failure texts
  int start_stops = 0;
  // A fresh database folder for one run.
  std::function<std::filesystem::path()> fresh_folder;
  // The operation in that folder, stopped before the numbered operation.
  std::function<DriverRun(const std::filesystem::path& folder, int stop)> operation;
  // Checks that hold at every instant; they must not change the folder.
  std::function<void(const std::filesystem::path& folder, const std::string& when)> expect_whole;
  // Checks after a start that ran to its end (or after the operation ran
  // through); whether the operation took effect.
  std::function<bool(const std::filesystem::path& folder, const std::string& when)> expect_settled;
};

// Runs the rounds; once a stop point leaves the operation's effect, every
// later one must. Fails when the operation never ran through or no stop
// point got as far as its effect.
inline void stop_at_every_step(const StopEveryStep& test) {
  bool ran_through = false;
  bool took_effect_before = false;
  // Bounded: an operation has far fewer file operations than this.
  for (int stop = 1; stop <= 40 && !ran_through; ++stop) {
    bool start_ran_through = false;
    for (int start_stop = 0; start_stop <= test.start_stops && !start_ran_through; ++start_stop) {
      const std::filesystem::path folder = test.fresh_folder();
      const std::string when = test.what + " stopped at " + std::to_string(stop) + ", start at " +
                               std::to_string(start_stop);
      const DriverRun stopped = test.operation(folder, stop);
      if (stopped.code == 0) {
        ran_through = true;
        EXPECT_TRUE(test.expect_settled(folder, when + " (ran through)"));
        break;
      }
      ASSERT_EQ(stopped.code, driver_stopped_code) << when << ": " << stopped.errors;
      test.expect_whole(folder, when + ", before the next start");
      if (start_stop == 0) {
        start_ran_through = true;  // no stop of the start in this round
      } else {
        const DriverRun start = run_driver({"start", folder.native(), std::to_string(start_stop)});
        if (start.code == 0) {
          start_ran_through = true;
        } else {
          ASSERT_EQ(start.code, driver_stopped_code) << when << ": " << start.errors;
        }
        test.expect_whole(folder, when + ", the start stopped");
      }
      const DriverRun last_start = run_driver({"start", folder.native(), "0"});
      ASSERT_EQ(last_start.code, 0) << when << ": " << last_start.errors;
      const bool took_effect = test.expect_settled(folder, when);
      EXPECT_FALSE(took_effect_before && !took_effect) << when;
      took_effect_before = took_effect_before || took_effect;
      std::filesystem::remove_all(folder);
    }
  }
  EXPECT_TRUE(ran_through) << test.what;
  EXPECT_TRUE(took_effect_before) << "no stop point of the " << test.what << " got as far as its effect";
}

// The driver's next line of output is `line` (with its line feed), read
// here rather than through the one-line exchange, which ends a child that
// still runs.
inline bool driver_says(platform::ChildProcess& driver, const std::string& line) {
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd polled{driver.output_fd(), POLLIN, 0};
    if (::poll(&polled, 1, 100) <= 0) continue;
    char block[64];
    const ssize_t n = ::read(driver.output_fd(), block, sizeof block);
    if (n <= 0) break;
    said.append(block, static_cast<std::size_t>(n));
  }
  if (said == line + "\n") return true;
  ADD_FAILURE() << "the driver did not say " << line << ": " << said;
  return false;
}

// The driver started with "pause:<step>" and waiting at that step: a
// process that owns what it has made so far. Killed with its handle.
inline std::optional<platform::ChildProcess> paused_driver(const std::vector<std::string>& arguments) {
  platform::ProcessSpec process_spec{VONTREL_RESTORE_KILL_DRIVER, arguments};
  process_spec.output = platform::Stream::pipe;
  auto driver = platform::start_process(process_spec);
  if (!driver) {
    ADD_FAILURE() << "the driver did not start: " << driver.error().message;
    return std::nullopt;
  }
  if (!driver_says(*driver, "paused")) return std::nullopt;
  return std::move(*driver);
}

// An archive in memory with one deflated entry of `size` zero bytes: a few
// kilobytes for every megabyte it expands to.
inline std::vector<std::uint8_t> zeros_zip(const std::string& name, std::uint64_t size) {
  zip::ZipWriter writer;
  EXPECT_TRUE(writer.start_entry(name, zip::zip_entry_is_large(size), {}));
  const std::vector<std::uint8_t> zeros(1 << 20);
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    EXPECT_TRUE(writer.write(std::span(zeros.data(), part)));
    left -= part;
  }
  EXPECT_TRUE(writer.finish_entry());
  EXPECT_TRUE(writer.finish());
  return writer.take_bytes();
}

// Kills a paused driver and waits until it has ended, without collecting
// it: until its handle goes it stays a zombie, its id still taken, as a
// killed owner is until its parent gets round to it.
inline void kill_leaving_unreaped(platform::ChildProcess& driver) {
  driver.kill();
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(driver.id()), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace vontrel::localdb::backuptest
