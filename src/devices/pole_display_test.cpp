/*
 * Runs the pole display code from request JSON to port bytes. Table tests pin the byte strings,
 * the GBK encoding and the request parsing on their own, with no port involved. The write tests
 * then send whole requests through a device environment whose serial port folder is temporary,
 * where a played terminal takes the place of the display and must exist before the write. Expected
 * bytes are spelled out in full, so a changed pad or control byte fails a test.
 */
#include "devices/pole_display.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/gbk_text.hpp"
#include "testing/played_device.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::devices {
namespace {

using vontrel::testing::PlayedTerminal;

// Kept as a std::string so that `E + "QA"` joins text; with two plain literals the + would not
// compile.
const std::string E = "\x1B";

// In the two-line form text is padded to 20 columns: "TOTAL" gets 15 spaces and "RM 12.50" gets
// 12. Type 4 right-aligns the amount with two decimals in 8 columns, so 50 becomes three spaces
// and "50.00", while a longer amount keeps its digits.
TEST(PoleDisplayText, BuildsEachForm) {
  struct Case {
    const char* name;
    std::uint64_t type;
    const char* command;
    std::string line1;
    std::string line2;
    double amount;
    bool chinese;
    std::string bytes;
  };
  // 1.005 prints as 1.00 because the nearest double lies just below it. The accented letter is two
  // UTF-8 bytes but gives one "?", so the padding after it is 16. The literals are split before
  // "1" because a hex escape would otherwise take that digit in.
  const Case cases[] = {
      {"type 2", 2, "SENDALL", "TOTAL", "RM 12.50", 0, false,
       E + "QATOTAL" + std::string(15, ' ') + "\r" + E + "QBRM 12.50" + std::string(12, ' ') + "\r"},
      {"type 1 writes the two-line form", 1, "SENDALL", "A", "", 0, false,
       E + "QAA" + std::string(19, ' ') + "\r" + E + "QB" + std::string(20, ' ') + "\r"},
      {"collect", 4, "COLLECT", "x", "y", 50, true, E + "s3" + E + "QA   50.00\r"},
      {"test ignores the amount", 4, "TEST", "", "", 7, false, E + "s2" + E + "QA123456.78\r"},
      {"clear", 4, "CLR", "", "", 1.005, false, E + "s0" + E + "QA    1.00\r"},
      {"change, long amount not cut", 4, "CHANGE", "", "", 123456789.5, false, E + "s4" + E + "QA123456789.50\r"},
      {"unknown command", 4, "SENDALL", "", "", 2, false, E + "s2" + E + "QA    2.00\r"},
      {"type 3", 3, "SENDALL", "HELLO", "WORLD", 0, false,
       "\r\rHELLO" + std::string(15, ' ') + "WORLD" + std::string(15, ' ')},
      {"type 3 with the Chinese flag", 3, "SENDALL", "\xE4\xB8\xAD",
       "\xE2\x82\xAC"
       "1",
       0, true,
       "\x1C\x26\x0C\xD6\xD0\r\n\x80"
       "1"},
      {"cut to 20, accents as ?", 2, "SENDALL", "ABCDEFGHIJKLMNOPQRSTUVWXY", "Caf\xC3\xA9", 0, false,
       E + "QAABCDEFGHIJKLMNOPQRST\r" + E + "QBCaf?" + std::string(16, ' ') + "\r"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pole_display_text(c.type, c.command, c.line1, c.line2, c.amount, c.chinese), c.bytes);
  }
}

// A character without a GBK code becomes a decimal reference, so U+1F600 gives 128512. U+0080 must
// take this route too: written as the raw byte 0x80 it would be the same as the euro sign.
TEST(GbkEncode, WritesCharacterReferencesForWhatGbkLacks) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // two Chinese characters
      {"\xE2\x82\xAC", "\x80"},                          // the euro sign
      {"\xF0\x9F\x98\x80", "&#128512;"},                 // outside GBK
      {"\xEE\x97\xA5", "&#58853;"},                      // U+E5E5
      {"\xC2\x80", "&#128;"},                            // a C1 control
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(gbk_encode(text), bytes) << text;
}

// Both spellings of the key work, but a present commNo wins even when null, so the comm_no beside
// it is not consulted. 3.0 is refused because JSON parses it as a floating-point number, and a
// body that is not an object yields no port instead of an exception.
TEST(PoleDisplayRequest, ReadsThePortOnlyFromAnIntegerFrom1To99) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {R"({"commNo":3})", 3},
      {R"({"comm_no":99})", 99},
      {R"({"commNo":0})", std::nullopt},
      {R"({"commNo":100})", std::nullopt},
      {R"({"commNo":-1})", std::nullopt},
      {R"({"commNo":3.0})", std::nullopt},
      {R"({"commNo":"3"})", std::nullopt},
      {R"({"commNo":null,"comm_no":3})", std::nullopt},
      {R"([3])", std::nullopt},
  };
  for (const auto& [body, port] : cases) EXPECT_EQ(read_pole_display_request(Json::parse(body)).port, port) << body;

  // Wrong types are not converted: the number 5 does not become line text, nor "9" an amount. The
  // command is trimmed and upper-cased, and a display type of -4 falls back to 1. supportChinese
  // holds the number 1, which does not count as true, and it still hides the valid
  // support_chinese.
  auto request = read_pole_display_request(Json::parse(
      R"({"commNo":1,"display_type":-4,"command":"  collect ","line1":5,"amount":"9","supportChinese":1,"support_chinese":true})"));
  EXPECT_EQ(request.display_type, 1u);
  EXPECT_EQ(request.command, "COLLECT");
  EXPECT_EQ(request.line1, "");
  EXPECT_EQ(request.amount, 0);
  EXPECT_FALSE(request.chinese);
}

// The folder must stay declared before the environment, which is built from its path; members are
// initialised in declaration order.
struct DisplayBench {
  vontrel::testing::TempFolder folder{"vontrel-display"};
  DeviceEnvironment env{platform::SerialPortFolder(folder.path())};
};

TEST(PoleDisplayWrite, WritesTheBytesToThePort) {
  DisplayBench bench;
  PlayedTerminal display(bench.folder.path(), 12);
  auto response = pole_display_write(bench.env,
                                     Json::parse(R"({"commNo":12,"displayType":4,"command":"collect","amount":50})"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ok":true,"port":"COM12"})");
  // 15 bytes: two three-byte escape sequences, the 8-column amount and the carriage return.
  EXPECT_EQ(display.read(15), E + "s3" + E + "QA   50.00\r");
}

TEST(PoleDisplayWrite, RefusesUnknownPortsAndReportsAFailedWrite) {
  DisplayBench bench;
  // Listed names are trimmed, upper-cased and stripped of the device prefix, even a doubled one,
  // before they are compared and shown. No message means that the port was found.
  const std::pair<std::vector<std::string>, std::optional<std::string>> listings[] = {
      {{}, "POS display port COM3 not found. Available serial ports: none"},
      {{"COM7", " \\\\.\\com1 "}, "POS display port COM3 not found. Available serial ports: COM7, COM1"},
      {{"COM1", R"(\\.\\\.\com3)"}, std::nullopt},
  };
  for (const auto& [listed, message] : listings) EXPECT_EQ(pole_display_port_missing("COM3", listed), message);

  // A port the system does not list is refused before anything is opened.
  PlayedTerminal other(bench.folder.path(), 7);
  auto missing = pole_display_write(bench.env, Json::parse(R"({"commNo":98})"));
  EXPECT_EQ(missing.status, 400);
  EXPECT_TRUE(Json::parse(missing.body)["error"].get<std::string>().starts_with("POS display port COM98 not found."));

  // Port 0 is read as no port, so this stops before the listing is looked at.
  auto bad = pole_display_write(bench.env, Json::parse(R"({"commNo":0})"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"ok":false,"error":"Missing POS display COM number"})");

  // The port is held by another user: nothing is written, and the caller
  // hears it instead of a success.
  auto held = bench.env.ports.open("COM7", platform::SerialSettings{});
  ASSERT_TRUE(held);
  auto busy = pole_display_write(bench.env, Json::parse(R"({"commNo":7,"displayType":2,"line1":"X"})"));
  EXPECT_EQ(busy.status, 500);
  auto reply = Json::parse(busy.body);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_FALSE(reply["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace vontrel::devices
