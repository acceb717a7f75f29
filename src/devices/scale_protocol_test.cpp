/*
 * Feeds hand-built bytes to scale_parse_response and checks which of its three outcomes comes
 * back, together with the request's check byte and the CRC. The table test gives each case a fresh
 * buffer, so no case can see bytes left by another. The second test does the opposite and keeps
 * one buffer through several calls, because what one call leaves there is the input of the next.
 */
#include "devices/scale_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "devices/scale_frames_test_support.hpp"

namespace vontrel::devices {
namespace {

using namespace testing;

// Puts frames and loose bytes back to back, the way a single read from the port may deliver them.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct ParseCase {
  const char* name;
  Bytes bytes;
  // A reading: weight, unit, decimals, stable, overload; else the message,
  // empty for need more.
  std::optional<ScaleReading> reading;
  std::string message;
};

// The defaults describe a settled weight within range, so a case names the flags only where they
// differ from that.
ScaleReading reading(double weight, const char* unit, std::uint8_t decimals, bool stable = true,
                     bool overload = false) {
  ScaleReading r;
  r.weight = weight;
  r.unit = unit;
  r.decimals = decimals;
  r.stable = stable;
  r.overload = overload;
  return r;
}

TEST(ScaleParseResponse, ReadsFramesAndNamesEachFailure) {
  // Byte 12 is the header's check byte. Flipping one bit of it makes it wrong whatever its value
  // was, while the payload stays as built, so only the header check can fail.
  Bytes header_broken = scale_binary_frame(0x83, 0x00, scale_weight_payload(1, 0, 1, 3, 0, 1));
  header_broken[12] ^= 0x01;
  // The last two bytes are the length, high byte first: 0x1001 is 4097, one above the 4096
  // allowed. No payload follows, so the refusal has to come from the header alone and not from
  // waiting for more bytes.
  Bytes long_payload{0xAB, 0, 0, 0, 0, 0x83, 0, 0, 0, 0, 0x10, 0x01};
  std::uint8_t sum = 0;
  // The cast keeps the low eight bits: 0xAB + 0x83 + 0x10 + 0x01 = 0x13F, which leaves 0x3F. With
  // a right check byte the header passes its sum and the length is what gets refused.
  for (auto b : long_payload) sum = static_cast<std::uint8_t>(sum + b);
  long_payload.push_back(sum);

  // The payload arguments are status, mode, unit, decimals, sign and the unscaled weight. For
  // example 0x003039 is 12345, which with three decimals and sign 1 reads -12.345. Status 0x09 has
  // bits 0 and 3 set, so that reading is both stable and overloaded.
  const ParseCase cases[] = {
      {"stable kg", scale_text_frame('S', '+', " 1.250kg"), reading(1.25, "kg", 3), ""},
      {"negative", scale_text_frame('S', '-', " 1.250kg"), reading(-1.25, "kg", 3), ""},
      {"comma decimal", scale_text_frame('S', ' ', "12,5 kg"), reading(12.5, "kg", 1), ""},
      {"point and comma", scale_text_frame('S', ' ', "1.234,5"), std::nullopt, "Invalid scale weight number"},
      {"unstable", scale_text_frame('U', ' ', "0.500 kg"), reading(0.5, "kg", 3, false), ""},
      {"overload", scale_text_frame('F', ' ', "0.000 kg"), reading(0, "kg", 3, false, true), ""},
      {"refused status", scale_text_frame('T', ' ', "0.500 kg"), std::nullopt, "Invalid scale net-weight response"},
      {"pair too early", Bytes{0x01, 0x02, 'S', ' ', 'k', 0x03, 0x04}, std::nullopt,
       "Invalid scale net-weight response"},
      {"second byte", join({Bytes{0x01, 0x05, 'S', ' ', '1', 'k', 'g', 'x', 0x03, 0x04}}), std::nullopt,
       "Invalid scale net-weight response"},
      {"text check byte", scale_text_frame('S', ' ', "1.000 kg", true), std::nullopt,
       "Scale response data checksum failed"},
      {"not UTF-8", scale_text_frame('S', ' ', "1.0 \xC3kg"), std::nullopt, "Invalid scale weight text"},
      {"no number", scale_text_frame('S', ' ', "kg 1.0"), std::nullopt, "Invalid scale weight number"},
      {"seven decimals", scale_text_frame('S', ' ', "1.0000000 kg"), std::nullopt, "Invalid scale weight precision"},
      {"no unit", scale_text_frame('S', ' ', "1.000   "), std::nullopt, "Invalid scale weight or unit"},
      {"bad sign", scale_text_frame('S', '*', "1.000 kg"), std::nullopt, "Invalid scale weight or unit"},
      {"binary -12.345 kg", scale_binary_frame(0x83, 0x00, scale_weight_payload(0x01, 0, 1, 3, 1, 0x003039)),
       reading(-12.345, "kg", 3), ""},
      {"binary overload bit 3", scale_binary_frame(0x83, 0x00, scale_weight_payload(0x09, 0, 0, 0, 0, 5)),
       reading(5, "g", 0, true, true), ""},
      {"request read back is skipped",
       join({scale_binary_frame(0x80, 0x02, {}),
             scale_binary_frame(0x83, 0x00, scale_weight_payload(1, 2, 14, 2, 0, 150))}),
       reading(1.5, "lb", 2), ""},
      {"weight reply with L = 0", scale_binary_frame(0x83, 0x00, {}), std::nullopt,
       "Invalid scale weight data or mode"},
      {"mode 3", scale_binary_frame(0x83, 0x00, scale_weight_payload(1, 3, 1, 0, 0, 1)), std::nullopt,
       "Invalid scale weight data or mode"},
      {"sign 2", scale_binary_frame(0x83, 0x00, scale_weight_payload(1, 0, 1, 0, 2, 1)), std::nullopt,
       "Invalid scale weight data or mode"},
      {"unit 16", scale_binary_frame(0x83, 0x00, scale_weight_payload(1, 0, 16, 0, 0, 1)), std::nullopt,
       "Unknown scale weight unit"},
      {"CRC", scale_binary_frame(0x83, 0x00, scale_weight_payload(1, 0, 1, 0, 0, 1), true), std::nullopt,
       "Scale response data checksum failed"},
      {"header check", header_broken, std::nullopt, "Scale response header checksum failed"},
      {"payload above 4096", long_payload, std::nullopt, "Invalid scale response length"},
      {"noise then stable", join({Bytes{0x00, 0x7F, 0x33}, scale_text_frame('S', ' ', "2 kg")}), reading(2, "kg", 0),
       ""},
      {"partial text frame", Bytes{0x01, 0x02, 'S', ' ', '1'}, std::nullopt, ""},
      {"partial binary header", Bytes{0xAB, 0x00, 0x01}, std::nullopt, ""},
      {"noise only", Bytes{0x10, 0x20}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // All cases share the assertions below, so the trace is what tells which one failed.
    SCOPED_TRACE(c.name);
    Bytes buffer;
    ScaleParse parsed = scale_parse_response(buffer, c.bytes);
    // The order of the branches matters: a case with a reading also has an empty message, and
    // would be taken for need more if the message were looked at first.
    if (c.reading) {
      auto* got = std::get_if<ScaleReading>(&parsed);
      // Fatal because the pointer is dereferenced next. It ends the whole test, so later cases do
      // not run.
      ASSERT_NE(got, nullptr);
      // Compares with a small tolerance, since decimals such as -12.345 have no exact binary
      // value.
      EXPECT_DOUBLE_EQ(got->weight, c.reading->weight);
      EXPECT_EQ(got->unit, c.reading->unit);
      EXPECT_EQ(got->decimals, c.reading->decimals);
      EXPECT_EQ(got->stable, c.reading->stable);
      EXPECT_EQ(got->overload, c.reading->overload);
    } else if (c.message.empty()) {
      EXPECT_TRUE(std::holds_alternative<ScaleNeedMore>(parsed));
    } else {
      auto* got = std::get_if<ScaleFailure>(&parsed);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->message, c.message);
    }
  }
}

TEST(ScaleParseResponse, KeepsLaterBytesAndBoundsTheBuffer) {
  Bytes buffer;
  // The frames differ in status and weight, so the checks can tell which of them was returned.
  const Bytes two = join({scale_text_frame('U', ' ', "1 kg"), scale_text_frame('S', ' ', "2 kg")});
  auto first = scale_parse_response(buffer, two);
  ASSERT_TRUE(std::holds_alternative<ScaleReading>(first));
  EXPECT_FALSE(std::get<ScaleReading>(first).stable);
  // No fresh bytes are given: the second reading can only come from what the first call left in
  // the buffer.
  auto second = scale_parse_response(buffer, {});
  ASSERT_TRUE(std::holds_alternative<ScaleReading>(second));
  EXPECT_DOUBLE_EQ(std::get<ScaleReading>(second).weight, 2);
  EXPECT_TRUE(buffer.empty());

  // A frame split across reads completes with the second part.
  const Bytes frame = scale_text_frame('S', ' ', "3 kg");
  // The cut after five bytes falls inside the frame. The parser has to keep them, because the next
  // call passes only the rest.
  EXPECT_TRUE(
      std::holds_alternative<ScaleNeedMore>(scale_parse_response(buffer, Bytes(frame.begin(), frame.begin() + 5))));
  auto joined = scale_parse_response(buffer, Bytes(frame.begin() + 5, frame.end()));
  ASSERT_TRUE(std::holds_alternative<ScaleReading>(joined));

  // An endless text frame cannot grow the buffer past its bound.
  Bytes endless(scale_buffer_limit + 1, 'x');
  // The start byte makes the run look like a text frame that never ends. Without it the bytes
  // would be plain noise, which the parser skips. The run is 8193 bytes long, one above the limit.
  endless[0] = 0x01;
  auto over = scale_parse_response(buffer, endless);
  ASSERT_TRUE(std::holds_alternative<ScaleFailure>(over));
  EXPECT_EQ(std::get<ScaleFailure>(over).message, "Invalid scale response length");
  // The failure also drops the oversized bytes, so the next call does not meet them again.
  EXPECT_TRUE(buffer.empty());
}

TEST(ScaleProtocol, TheWeightRequestCarriesItsOwnCheckByte) {
  std::uint8_t sum = 0;
  // Sums the twelve bytes before the check byte, modulo 256: 0xAB + 0x01 + 0xE2 + 0x40 + 0x80 +
  // 0x02 = 0x250, which leaves 0x50.
  for (std::size_t i = 0; i < 12; ++i) sum = static_cast<std::uint8_t>(sum + scale_weight_request[i]);
  EXPECT_EQ(sum, scale_weight_request[12]);
  // The CRC's check value over "123456789".
  const std::string check = "123456789";
  EXPECT_EQ(
      crc16_xmodem(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
      0x31C3);
}

}  // namespace
}  // namespace vontrel::devices
