#include "shell/windows_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/core/process.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

namespace fs = std::filesystem;

// The digest as the system's own sha256sum writes it, not this module's code.
std::string sha256_of_file(const fs::path& file) {
  platform::ProcessSpec invocation;
  invocation.program = "/usr/bin/sha256sum";
  invocation.arguments = {file.string()};
  invocation.output = platform::Stream::pipe;
  auto outcome = platform::run_process(invocation);
  if (!outcome || outcome->exit_code != 0) {
    ADD_FAILURE() << "sha256sum failed for " << file;
    return {};
  }
  return outcome->output.substr(0, 64);
}

// A helper folder whose program is a stand-in shell script that keeps its
// arguments and its request line beside itself and then behaves as `body`
// says; the manifest lists all thirteen files with their real digests.
struct HelperFixture {
  testing::TempFolder root;
  fs::path folder = root / "windows-support";

  explicit HelperFixture(const std::string& body = "echo '" + good_reply() + "'\n") {
    fs::create_directories(folder / "engine");
    for (std::string_view name : windows_helper_files)
      testing::write_text(folder / fs::path(std::string(name)), std::string(name) + " contents\n");
    const std::string script = "#!/bin/sh\nhere=$(dirname \"$0\")\nprintf '%s\\n' \"$*\" > \"$here/args.txt\"\n"
                               "IFS= read -r line; printf '%s\\n' \"$line\" > \"$here/request.txt\"\n" +
                               body;
    testing::write_text(folder / "Vontrel-Remote-Helper.exe", script);
    fs::permissions(folder / "Vontrel-Remote-Helper.exe", fs::perms::owner_all);
    write_manifest();
  }

  static std::string good_reply() {
    return R"({"success":true,"status":{"protocol":1,"version":"1.3.24","installed":true,"trusted":true,"configured":true,"enabled":false,"connected":true,"elevated":false,"message":"Connected"}})";
  }

  Json manifest() const {
    Json files = Json::object();
    for (std::string_view name : windows_helper_files)
      files[std::string(name)] = sha256_of_file(folder / fs::path(std::string(name)));
    return Json{{"schema", 2}, {"version", "1.3.24"}, {"files", files}};
  }
  void write_manifest(const Json& m) const { testing::write_text(folder / "manifest.json", m.dump()); }
  void write_manifest() const { write_manifest(manifest()); }
};

std::string error_of(const auto& outcome) { return outcome ? std::string("<success>") : outcome.error().message; }

TEST(WindowsSupport, VerificationRefusesDamagedPackages) {
  struct Case {
    const char* name;
    std::function<void(HelperFixture&)> damage;
    const char* error;
  } cases[] = {
      {"no manifest", [](HelperFixture& f) { fs::remove(f.folder / "manifest.json"); },
       "Windows helper manifest is missing"},
      {"manifest not JSON", [](HelperFixture& f) { testing::write_text(f.folder / "manifest.json", "{schema"); },
       "Invalid Windows helper manifest"},
      {"manifest over 16384 bytes",
       [](HelperFixture& f) {
         std::string text = f.manifest().dump();
         testing::write_text(f.folder / "manifest.json", text + std::string(16'385 - text.size(), ' '));
       },
       "Invalid Windows helper manifest"},
      {"wrong schema",
       [](HelperFixture& f) {
         auto m = f.manifest();
         m["schema"] = 3;
         f.write_manifest(m);
       },
       "Unsupported Windows helper package"},
      {"wrong version",
       [](HelperFixture& f) {
         auto m = f.manifest();
         m["version"] = "1.3.25";
         f.write_manifest(m);
       },
       "Unsupported Windows helper package"},
      {"fourteenth entry",
       [](HelperFixture& f) {
         auto m = f.manifest();
         m["files"]["extra.txt"] = std::string(64, 'a');
         f.write_manifest(m);
       },
       "Unsupported Windows helper package"},
      {"a listed name swapped for another",
       [](HelperFixture& f) {
         auto m = f.manifest();
         m["files"].erase("LICENSE");
         m["files"]["LICENCE"] = std::string(64, 'a');
         f.write_manifest(m);
       },
       "Windows helper payload is incomplete"},
      {"upper-case digest",
       [](HelperFixture& f) {
         auto m = f.manifest();
         std::string d = m["files"]["LICENSE"];
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m["files"]["LICENSE"] = d;
         f.write_manifest(m);
       },
       "Windows helper payload is missing or linked"},
      {"helper program deleted", [](HelperFixture& f) { fs::remove(f.folder / "Vontrel-Remote-Helper.exe"); },
       "Windows helper payload is missing or linked"},
      {"file replaced by a link to the same content",
       [](HelperFixture& f) {
         fs::rename(f.folder / "LICENSE", f.root / "LICENSE");
         fs::create_symlink(f.root / "LICENSE", f.folder / "LICENSE");
       },
       "Windows helper payload is missing or linked"},
      {"engine folder replaced by a link",
       [](HelperFixture& f) {
         fs::rename(f.folder / "engine", f.root / "engine");
         fs::create_directory_symlink(f.root / "engine", f.folder / "engine");
       },
       "Windows helper payload is missing or linked"},
      {"file is a folder",
       [](HelperFixture& f) {
         fs::remove(f.folder / "LICENSE");
         fs::create_directory(f.folder / "LICENSE");
       },
       "Windows helper payload is missing or linked"},
      {"one changed byte in the engine source",
       [](HelperFixture& f) { testing::write_text(f.folder / "engine/source.zip", "engine/source.zip contentz\n"); },
       "Windows helper integrity check failed. Update Vontrel."},
  };
  for (auto& c : cases) {
    HelperFixture fixture;
    ASSERT_TRUE(load_windows_helper_payload(fixture.folder).has_value()) << c.name;
    c.damage(fixture);
    EXPECT_EQ(error_of(load_windows_helper_payload(fixture.folder)), c.error) << c.name;
    // A damaged package is never started.
    EXPECT_EQ(error_of(run_windows_helper_command(fixture.folder, "status", std::nullopt)), c.error) << c.name;
    EXPECT_FALSE(fs::exists(fixture.folder / "args.txt")) << c.name;
    EXPECT_EQ(error_of(start_windows_helper_on_launch(fixture.folder)), c.error) << c.name;
  }
}

TEST(WindowsSupport, AManifestOfExactlyTheLimitIsRead) {
  HelperFixture fixture;
  std::string text = fixture.manifest().dump();
  testing::write_text(fixture.folder / "manifest.json", text + std::string(16'384 - text.size(), '\n'));
  EXPECT_TRUE(load_windows_helper_payload(fixture.folder).has_value());
}

TEST(WindowsSupport, ACommandRunSendsOneLineAndAnswersTheStatus) {
  HelperFixture fixture;
  auto status = run_windows_helper_command(fixture.folder, "open", std::nullopt);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(
      status->dump(),
      R"({"installed":true,"trusted":true,"configured":true,"enabled":false,"connected":true,"elevated":false,"relayMessage":"Connected"})");
  EXPECT_EQ(testing::read_text(fixture.folder / "args.txt"), "--command open\n");
  EXPECT_EQ(testing::read_text(fixture.folder / "request.txt"), "{\"payload\":null,\"posEdition\":\"vontrel7\"}\n");

  Json payload = Json{{"b", 1}, {"a", "x"}};
  ASSERT_TRUE(run_windows_helper_command(fixture.folder, "provision", payload).has_value());
  EXPECT_EQ(testing::read_text(fixture.folder / "args.txt"), "--command provision\n");
  EXPECT_EQ(testing::read_text(fixture.folder / "request.txt"), "{\"payload\":{\"b\":1,\"a\":\"x\"}}\n");

  EXPECT_EQ(error_of(run_windows_helper_command(fixture.folder, "uninstall", std::nullopt)),
            "Invalid Windows helper command");
  Json big = std::string(16'400, 'x');
  EXPECT_EQ(error_of(run_windows_helper_command(fixture.folder, "provision", big)),
            "Windows helper request is too large");
}

TEST(WindowsSupport, WhatTheHelperWritesDecidesTheAnswer) {
  const std::string good = HelperFixture::good_reply();
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // null: success
  } cases[] = {
      {"two lines: only the first is read", "echo '" + good + "'; echo garbage\n", nullptr},
      {"failure exit code with a valid line", "echo '" + good + "'; exit 7\n", nullptr},
      {"nothing written", "exit 0\n", "Invalid Windows helper status"},
      {"no closing line feed", "printf '%s' '" + good + "'\n", "Invalid Windows helper status"},
      {"garbage", "echo 'Unhandled exception at 0x0042'\n",
       "Windows helper could not start. Check .NET Framework4.8 and update Vontrel."},
      {"binary garbage", "printf '\\001\\377\\000{\\n'\n",
       "Windows helper could not start. Check .NET Framework4.8 and update Vontrel."},
      {"slow but in time", "sleep 1; echo '" + good + "'\n", nullptr},
      {"line over 65536 bytes", "head -c 70000 /dev/zero | tr '\\0' ' '; echo\n", "Invalid Windows helper status"},
      {"line of exactly 65536 bytes", "head -c 65535 /dev/zero | tr '\\0' ' '; echo\n",
       "Windows helper could not start. Check .NET Framework4.8 and update Vontrel."},
      {"not configured", "echo '{\"success\":false,\"errorCode\":\"NOT_CONFIGURED\"}'\n",
       "Remote Helper setup is incomplete. Choose Enable Remote Control in Vontrel."},
  };
  for (auto& c : cases) {
    HelperFixture fixture(c.body);
    auto outcome = run_windows_helper_command(fixture.folder, "status", std::nullopt);
    if (c.error == nullptr)
      EXPECT_TRUE(outcome.has_value()) << c.name << ": " << error_of(outcome);
    else
      EXPECT_EQ(error_of(outcome), c.error) << c.name;
  }
}

TEST(WindowsSupport, AHelperStillRunningAtTheDeadlineIsStopped) {
  // It has already written a good line, yet it runs on past the deadline.
  HelperFixture fixture("echo '" + HelperFixture::good_reply() + "'; exec sleep 30\n");
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_windows_helper_command(fixture.folder, "status", std::nullopt, std::chrono::milliseconds(500));
  EXPECT_EQ(error_of(outcome), "Windows helper timed out. Close it and try again.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(WindowsSupport, OutputPastTheReplyCapIsNotTaken) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"endless output without a line feed", "exec tr '\\000' x < /dev/zero\n"},
      {"endless lines after a good one", "echo '" + HelperFixture::good_reply() + "'; exec yes\n"},
      // Its million bytes never all leave it: the run stops reading after
      // the cap, so the helper is still writing at the deadline.
      {"a megabyte line, then a mark", "head -c 1000000 /dev/zero | tr '\\000' ' '; echo; touch \"$here/finished\"\n"},
  };
  for (auto& c : cases) {
    HelperFixture fixture(c.body);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run_windows_helper_command(fixture.folder, "status", std::nullopt, std::chrono::milliseconds(800));
    EXPECT_EQ(error_of(outcome), "Windows helper timed out. Close it and try again.") << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    EXPECT_FALSE(fs::exists(fixture.folder / "finished")) << c.name;
  }
}

TEST(WindowsSupport, ReplyJudgement) {
  const Json status = Json::parse(R"({"protocol":1,"version":"1.3.24","installed":true})");
  struct Case {
    const char* name;
    Json reply;
    const char* answer;  // the record's dump, or null
    const char* error;
  } cases[] = {
      {"protocol 1.0", Json{{"success", true}, {"status", {{"protocol", 1.0}, {"version", "1.3.24"}}}}, nullptr,
       "The Windows helper version does not match. Close and reopen the helper."},
      {"protocol as text", Json{{"success", true}, {"status", {{"protocol", "1"}, {"version", "1.3.24"}}}}, nullptr,
       "The Windows helper version does not match. Close and reopen the helper."},
      {"no status", Json{{"success", true}}, nullptr,
       "The Windows helper version does not match. Close and reopen the helper."},
      {"success as text", Json{{"success", "true"}, {"status", status}}, nullptr,
       "The Windows helper did not confirm the request. Open it to check its status."},
      {"desktop user", Json{{"success", false}, {"errorCode", "DESKTOP_USER_UNAVAILABLE"}}, nullptr,
       "Open Vontrel as the same user as the signed-in Windows desktop"},
      {"enabled as yes, connected missing",
       Json{{"success", true},
            {"status", {{"protocol", 1}, {"version", "1.3.24"}, {"enabled", "yes"}, {"installed", "true"}}}},
       R"({"installed":false,"trusted":false,"configured":false,"enabled":null,"connected":false,"elevated":false,"relayMessage":""})",
       nullptr},
  };
  for (auto& c : cases) {
    auto outcome = interpret_windows_helper_reply(c.reply);
    if (c.answer) {
      ASSERT_TRUE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome->dump(), c.answer) << c.name;
    } else {
      EXPECT_EQ(error_of(outcome), c.error) << c.name;
    }
  }
  // The message is cut after 300 scalar values, never inside one.
  std::string message = std::string(299, 'm') + "\xF0\x9F\x98\x80" + "tail";
  auto cut = interpret_windows_helper_reply(
      Json{{"success", true}, {"status", {{"protocol", 1}, {"version", "1.3.24"}, {"message", message}}}});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ((*cut)["relayMessage"], std::string(299, 'm') + "\xF0\x9F\x98\x80");
}

Json valid_enrollment() {
  return Json{{"relayUrl", std::string(windows_support_relay_url)},
              {"deviceId", std::string(64, 'a')},
              {"deviceCredential", std::string(64, '0')},
              {"capability", std::string(64, 'f')},
              {"productId", "VT-POS"},
              {"counterName", "Counter 1"}};
}

TEST(WindowsSupport, EnrollmentValidation) {
  struct Case {
    const char* name;
    const char* key;  // member to change, or null for an added one
    Json value;
    const char* error;  // null: accepted
  } cases[] = {
      {"as given", "counterName", "Counter 1", nullptr},
      {"seventh member", nullptr, "", "Invalid Windows enrollment fields"},
      {"relay without final slash", "relayUrl",
       std::string(windows_support_relay_url).substr(0, windows_support_relay_url.size() - 1),
       "Invalid Windows relay enrollment"},
      {"upper-case hex id", "deviceId", std::string(64, 'A'), "Invalid Windows enrollment credential"},
      {"63 digits", "capability", std::string(63, 'a'), "Invalid Windows enrollment credential"},
      {"counter name of 40 bytes", "counterName", std::string(40, 'c'), nullptr},
      {"counter name of 41 bytes", "counterName", std::string(41, 'c'), "Invalid saved counter identity"},
      {"14 three-byte characters", "counterName",
       [] {
         std::string s;
         for (int i = 0; i < 14; ++i) s += "\xE5\xBA\x97";
         return s;
       }(),
       "Invalid saved counter identity"},
      {"blank product id", "productId", "   ", "Invalid saved counter identity"},
      {"product id with a tab", "productId", "VT\tPOS", "Invalid saved counter identity"},
      {"numeric product id", "productId", 42, "Invalid saved counter identity"},
  };
  for (auto& c : cases) {
    Json e = valid_enrollment();
    if (c.key)
      e[c.key] = c.value;
    else
      e["extra"] = c.value;
    auto outcome = validate_windows_enrollment(e);
    if (c.error == nullptr)
      EXPECT_TRUE(outcome.has_value()) << c.name << ": " << error_of(outcome);
    else
      EXPECT_EQ(error_of(outcome), c.error) << c.name;
  }
  Json missing = valid_enrollment();
  missing.erase("capability");
  EXPECT_EQ(error_of(validate_windows_enrollment(missing)), "Invalid Windows enrollment fields");
  EXPECT_EQ(error_of(validate_windows_enrollment(Json::array())), "Invalid Windows enrollment fields");
}

TEST(WindowsSupport, StatusWithoutAManifest) {
  testing::TempFolder root;
  EXPECT_FALSE(windows_helper_manifest_present(root / "windows-support"));
  fs::create_directories(root / "windows-support" / "manifest.json");
  EXPECT_FALSE(windows_helper_manifest_present(root / "windows-support"));
  EXPECT_EQ(
      windows_helper_not_installed_status().dump(),
      R"({"installed":false,"trusted":false,"configured":false,"enabled":null,"relayMessage":"Update Vontrel to install its bundled Windows helper."})");
  EXPECT_EQ(error_of(windows_support_folder(std::nullopt)), "Windows helper resources are unavailable");
}

}  // namespace
}  // namespace vontrel::shell
