#include "shell/helper_runner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

// A helper program played by the system shell running a script file: the
// runner itself starts it directly with the script as its one argument.
HelperRun script_helper(const testing::TempFolder& folder, const std::string& script) {
  testing::write_text(folder / "helper.sh", script);
  HelperRun run;
  run.program = "/bin/sh";
  run.arguments = {(folder / "helper.sh").string()};
  return run;
}

TEST(HelperRunner, OutcomesOfTheHelper) {
  struct Case {
    const char* name;
    const char* script;
    const char* json;   // the answer, or null
    const char* error;  // the error text, or null
  } cases[] = {
      {"json output", "printf '[\"10.0.0.5\"]'\n", R"(["10.0.0.5"])", nullptr},
      {"errors written but exit 0", "echo warn >&2; echo '{\"a\":1}'\n", R"({"a":1})", nullptr},
      {"exit code with trimmed errors", "echo '  bad thing  ' >&2; echo '[]'; exit 3\n", nullptr, "bad thing"},
      {"exit code without errors", "exit 1\n", nullptr, ""},
      {"no output", "exit 0\n", nullptr, "Unable to read Ardeno Account settings: "},
  };
  for (const auto& c : cases) {
    testing::TempFolder folder;
    auto outcome = run_helper_program(script_helper(folder, c.script));
    if (c.json) {
      ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().message;
      EXPECT_EQ(*outcome, Json::parse(c.json)) << c.name;
    } else {
      ASSERT_FALSE(outcome.has_value()) << c.name;
      if (std::string_view(c.error).ends_with(": "))
        EXPECT_TRUE(outcome.error().message.starts_with(c.error)) << c.name << ": " << outcome.error().message;
      else
        EXPECT_EQ(outcome.error().message, c.error) << c.name;
    }
  }
}

TEST(HelperRunner, TheDcfPathReachesTheHelperAsData) {
  testing::TempFolder folder;
  // Quotes, a semicolon and a command substitution stay plain text.
  const std::string dcf = "C:\\Ardeno\\it's; $(touch " + (folder / "ran").string() + ") \"x\".dcf";
  HelperRun run = script_helper(folder, "printf '%s' \"$VONTREL_DCF_PATH\" > \"$1.out\"; echo true\n");
  run.arguments.push_back((folder / "value").string());
  run.dcf_path = dcf;
  auto outcome = run_helper_program(run);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(testing::read_text(folder / "value.out"), dcf);
  EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
}

TEST(HelperRunner, WithoutADcfPathTheVariableIsNotSet) {
  testing::TempFolder folder;
  auto outcome =
      run_helper_program(script_helper(folder, "if [ -z \"${VONTREL_DCF_PATH+x}\" ]; then echo '\"unset\"'; fi\n"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(*outcome, Json("unset"));
}

TEST(HelperRunner, AHelperPastItsTimeLimitIsKilled) {
  testing::TempFolder folder;
  HelperRun run = script_helper(folder, "echo $$ > \"$0.pid\"; exec sleep 30\n");
  run.time_limit = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_helper_program(run);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "The helper program did not finish within 0 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  pid_t pid = std::stoi(testing::read_text(folder / "helper.sh.pid"));
  EXPECT_NE(::kill(pid, 0), 0) << "the helper still runs";
}

TEST(HelperRunner, AMissingProgramGivesTheSystemText) {
  HelperRun run;
  run.program = "/nonexistent/helper";
  auto outcome = run_helper_program(run);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "No such file or directory");
}

TEST(Ipv4List, FilteredSortedAndUnique) {
  EXPECT_EQ(ipv4_address_list({"127.0.0.1"}), std::vector<std::string>{});
  EXPECT_EQ(ipv4_address_list({"192.168.1.20", "10.0.0.5", "192.168.1.255", "224.0.0.251", "239.255.255.250", "0.0.0.0",
                               "255.255.255.255", "", "10.0.0.5", "192.168.1.3"}),
            (std::vector<std::string>{"10.0.0.5", "192.168.1.20", "192.168.1.3"}));
}

TEST(Ipv4List, TheComputersOwnAddressesWithoutLoopback) {
  auto list = list_ipv4_addresses();
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_TRUE(list->is_array());
  for (const auto& address : *list) EXPECT_FALSE(address.get<std::string>().starts_with("127.")) << address;
}

}  // namespace
}  // namespace vontrel::shell
