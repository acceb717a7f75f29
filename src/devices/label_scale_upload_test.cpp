/*
 * Runs both label-scale uploads end to end against a shell script that plays the uploader program.
 * UploadBench lays out the files each model is expected to write, hands their folders and the
 * wanted outcome to the script through environment variables, and points the device environment at
 * the script and a temporary folder. The tests then check the returned error text, the script's
 * log and what remains in the temporary folder. The clock is stepped by hand, so passing the time
 * limit needs no real wait. The tests that step it first wait for a log line, which shows that the
 * run has begun.
 */
#include "devices/label_scale_upload.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "devices/label_scale_scripts.hpp"
#include "shared/json.hpp"
#include "testing/environment.hpp"
#include "testing/played_device.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::devices {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vontrel::testing::ScopedEnvironment;
using vontrel::testing::TempFolder;

const std::string stand_in = std::string(VONTREL_SOURCE_DIR) + "/tests/label_scale_uploader/stand_in_uploader.sh";

// Binary mode keeps the CR LF in jh_content as it is on every platform. The stream is a temporary,
// so the file is flushed and closed by the time the function returns.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that does not exist yet gives an empty list, which the polling loops below rely on while
// the script has not started.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string rls_content =
    R"([{"LFCode":1,"PluName":"Caf\u00e9","Code":"1","UnitPrice":100,"WeightUnit":0,"Deptment":0,"ShlefTime":0,"BarCode":2,)"
    R"("Tare":0,"PackageType":0,"PackageWeight":0,"Tolerance":0,"Message1":0,"Message2":0,"LabelId":0,"Rebate":0,)"
    R"("Account":0,"HotKey":2,"QtyUnit":0}])";
// The bench expects this same text in JHScaleT.txt, so the upload has to pass it on unchanged.
const std::string jh_content = "PLU\t1\t100\t0001\tApple\t3.50\t1\t0\t5\t0,0\r\n";

// A temporary folder for the work folders, the files each model's upload
// must write, the stand-in's log, and the outcome the stand-in plays.
struct UploadBench {
  // Declared first because the members below build their paths from it, and so it is also
  // destroyed last.
  TempFolder folder{"vontrel-upload"};
  vontrel::testing::SteppedClock clock;
  // The upload's time comes from the stepped clock through this callback. It captures the bench
  // itself, so a bench must stay where it was built.
  DeviceEnvironment env{platform::SerialPortFolder("/nonexistent"), [this] { return clock.now(); }};
  ScopedEnvironment log{"STAND_IN_LOG", (folder / "log").string()};
  ScopedEnvironment expected_rls{"STAND_IN_EXPECTED_RLS1000", (folder / "expected-rls").string()};
  ScopedEnvironment expected_jh{"STAND_IN_EXPECTED_JH", (folder / "expected-jh").string()};
  ScopedEnvironment outcome_rls{"STAND_IN_OUTCOME_RLS1000", std::string("exit 0")};
  ScopedEnvironment outcome_jh{"STAND_IN_OUTCOME_JH", std::string("exit 0")};

  UploadBench() {
    // The work folders get a folder of their own, so that the log and the expected files do not
    // spoil the check that it ends up empty.
    fs::create_directory(folder / "temp");
    env.temp_folder = folder / "temp";
    env.label_scale_uploader = stand_in;
    fs::create_directory(folder / "expected-rls");
    write_file(folder / "expected-rls/SYSTEM.CFG", rls1000_system_cfg);
    write_file(folder / "expected-rls/send.ps1", rls1000_script);
    write_file(folder / "expected-rls/address.txt", "192.168.1.50");
    write_file(
        folder / "expected-rls/plu-0.json",
        R"([{"LFCode":1,"PluName":"Caf\u00e9","Code":"1","UnitPrice":100,"WeightUnit":0,"Deptment":0,"ShlefTime":0,)"
        R"("BarCode":2,"Tare":0,"PackageType":0,"PackageWeight":0,"Tolerance":0,"Message1":0,"Message2":0,"LabelId":0,)"
        R"("Rebate":0,"Account":0,"QtyUnit":0}])");
    // Hot keys count from 1 and the list from 0, so HotKey 2 of item 1 puts the value 1 at index 1
    // and leaves the other 223 entries at 0.
    std::vector<int> keys(224, 0);
    keys[1] = 1;
    write_file(folder / "expected-rls/hotkeys.json", Json(keys).dump());
    fs::create_directory(folder / "expected-jh");
    write_file(folder / "expected-jh/JHScale.ini", jh_scale_ini);
    write_file(folder / "expected-jh/send.ps1", jh_scale_script);
    write_file(folder / "expected-jh/JHScaleT.txt", jh_content);
    write_file(folder / "expected-jh/address.txt", "10.0.0.7");
  }

  // The addresses here must match the address.txt files written by the constructor.
  Result<void> rls() { return rls1000_upload(env, "192.168.1.50", rls_content); }
  Result<void> jh() { return jh_scale_upload(env, "10.0.0.7", jh_content); }

  // Every run's work folder is gone, and nothing else was left behind.
  void expect_folders_removed() {
    // Each log line is the path of one run's work folder. An empty log passes this loop, so the
    // check after it also covers a folder that no run has logged.
    for (const auto& path : lines_of(folder / "log")) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_empty(folder / "temp"));
  }
};

// The bench writes its expected files from these same constants, so a comparison there cannot show
// that they changed. The sizes can.
TEST(LabelScaleUpload, FixedFilesHaveTheirExactSizes) {
  EXPECT_EQ(rls1000_system_cfg.size(), 138u);
  EXPECT_EQ(jh_scale_ini.size(), 293u);
}

// With exit 3 or 2, the RLS1000 result is the text of "error.txt" itself, and a general sentence
// stands in when there is none. For the JH Scale, exits 1 and 2 each pick a fixed sentence and the
// file's text is added after a space.
TEST(LabelScaleUpload, ExitCodesAndErrorFilesBecomeTheResult) {
  struct Case {
    const char* rls_outcome;
    const char* jh_outcome;
    // None means that the upload must succeed.
    std::optional<std::string> rls_message;
    std::optional<std::string> jh_message;
  };
  // An empty "error.txt" counts as no message, as "exit 3 with " shows, while the spaces around a
  // real message are kept.
  const Case cases[] = {
      {"exit 0", "exit 0", std::nullopt, std::nullopt},
      {"exit 3 with RLS1000 batch 1 failed (vendor result 4).", "exit 1", "RLS1000 batch 1 failed (vendor result 4).",
       "JH Scale connection failed. Check the address, network cable and scale network settings."},
      {"exit 1", "exit 2 with x", "RLS1000 upload failed in the Windows vendor interface.",
       "JH Scale rejected the PLU file. x"},
      {"exit 3 with ", "exit 3", "RLS1000 upload failed in the Windows vendor interface.",
       "JH Scale upload failed in the Windows vendor interface."},
      {"exit 2 with  keep spaces ", "exit 1 with why", " keep spaces ",
       "JH Scale connection failed. Check the address, network cable and scale network settings. why"},
      // The most of "error.txt" taken as a message, and one byte past it.
      {"exit 3 with 65536 x", "exit 2 with 65537 x", std::string(65'536, 'x'),
       "JH Scale rejected the PLU file. error.txt is larger than 65536 bytes"},
      {"exit 3 with 65537 x", "exit 2 with 65536 x", "error.txt is larger than 65536 bytes",
       "JH Scale rejected the PLU file. " + std::string(65'536, 'x')},
  };
  // A fresh bench for each case keeps the log down to that case's two runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rls_outcome);
    UploadBench bench;
    bench.outcome_rls.set(c.rls_outcome);
    bench.outcome_jh.set(c.jh_outcome);
    auto rls = bench.rls();
    auto jh = bench.jh();
    // Success is mapped to none, so one comparison covers both success and the exact error text.
    EXPECT_EQ(rls ? std::nullopt : std::optional(rls.error().message), c.rls_message);
    EXPECT_EQ(jh ? std::nullopt : std::optional(jh.error().message), c.jh_message);
    // One line for each model: both programs ran, and each ran once.
    EXPECT_EQ(lines_of(bench.folder / "log").size(), 2u);
    bench.expect_folders_removed();
  }
}

TEST(LabelScaleUpload, AnUploaderPastTheLimitIsKilled) {
  UploadBench bench;
  bench.outcome_jh.set("sleep");
  // The upload blocks until its program ends, so it runs on a second thread while this one steps
  // the clock.
  auto upload = std::async(std::launch::async, [&] { return bench.jh(); });
  // Waits for the first log line for up to 3000 times 20 ms, about a minute.
  for (int i = 0; i < 3000 && lines_of(bench.folder / "log").empty(); ++i) std::this_thread::sleep_for(20ms);
  bench.clock.advance(121s);
  // This wait counts real time, unlike the upload's own limit.
  ASSERT_EQ(upload.wait_for(60s), std::future_status::ready);
  auto result = upload.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "JH Scale upload timed out. Some items may have been sent; check the scale before retrying.");
  bench.expect_folders_removed();
}

TEST(LabelScaleUpload, OneUploadPerModelAtATime) {
  UploadBench bench;
  bench.outcome_rls.set("sleep");
  auto first = std::async(std::launch::async, [&] { return bench.rls(); });
  for (int i = 0; i < 3000 && lines_of(bench.folder / "log").empty(); ++i) std::this_thread::sleep_for(20ms);
  // The first upload is still asleep here, so this one must be refused at once rather than wait
  // its turn.
  auto second = bench.rls();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "An RLS1000 upload is already in progress.");
  // The JH outcome is still "exit 0", so this passes only if the two models do not block each
  // other.
  auto other_model = bench.jh();
  EXPECT_TRUE(other_model) << other_model.error().message;
  bench.clock.advance(121s);
  // Waiting for the first upload's result also makes sure that its clean-up is over before the
  // folders are checked.
  EXPECT_FALSE(first.get());
  bench.expect_folders_removed();
}

TEST(LabelScaleUpload, RefusalsBeforeAnythingIsWritten) {
  UploadBench bench;
  // The leading zero in "01" is enough to refuse the address.
  EXPECT_EQ(rls1000_upload(bench.env, "192.168.01.5", rls_content).error().message,
            "Enter a valid IPv4 network address.");
  EXPECT_EQ(jh_scale_upload(bench.env, "10.0.0.7", "PLU").error().message, "Invalid JH Scale PLU record.");
  bench.env.label_scale_uploader.reset();
  EXPECT_EQ(bench.rls().error().message, "RLS1000 requires Windows PowerShell.");
  // A path with no file behind it is refused with the same kind of message as no uploader at all.
  bench.env.label_scale_uploader = bench.folder / "missing";
  EXPECT_EQ(bench.jh().error().message, "JH Scale requires Windows PowerShell.");
  EXPECT_TRUE(fs::is_empty(bench.folder / "temp"));
  // No log means that the script was never started by the refused calls.
  EXPECT_FALSE(fs::exists(bench.folder / "log"));
}

TEST(LabelScaleUpload, AnUploaderThatCannotStartLeavesNoFolder) {
  UploadBench bench;
  // A file that exists but may not run.
  write_file(bench.folder / "not-a-program", "x");
  // Read and write without execute: the file passes as present, and the failure comes from
  // starting it.
  fs::permissions(bench.folder / "not-a-program", fs::perms::owner_read | fs::perms::owner_write);
  bench.env.label_scale_uploader = bench.folder / "not-a-program";
  auto result = bench.rls();
  ASSERT_FALSE(result);
  // Just the prefix is compared, as the reason after the colon comes from the system.
  EXPECT_TRUE(result.error().message.starts_with("Cannot start RLS1000 uploader: ")) << result.error().message;
  EXPECT_TRUE(fs::is_empty(bench.folder / "temp"));
}

}  // namespace
}  // namespace vontrel::devices
