/*
 * Pins the frame format and the reply parser with fixed bytes and sizes, without opening a port.
 * The expected values are written out rather than computed, so a change to the CRC, the byte order
 * or the rounding shows up here.
 */
#include "payments/cimb_terminal_link.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vontrel::payments {
namespace {

// Returns a view of the text's own memory, so the text must outlive the span; string literals do.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(CimbFrame, CrcCheckValueAndTheFrameOfAnEmptyObject) {
  EXPECT_EQ(cimb_crc16(text_bytes("123456789")), 0x29B1);
  auto frame = cimb_build_frame(Json::object());
  ASSERT_TRUE(frame);
  // "{}" is 7B 7D with length 00 02, and the CRC 91 39 is taken over those four bytes, high byte
  // first.
  EXPECT_EQ(*frame, (Bytes{0x02, 0x00, 0x02, 0x7B, 0x7D, 0x91, 0x39, 0x03}));
}

TEST(CimbFrame, PayloadSizeLimit) {
  // {"k":"xxx..."} is 8 bytes around the text.
  const struct {
    std::size_t payload;
    bool framed;
  } cases[] = {{4096, true}, {4097, false}};
  for (const auto& c : cases) {
    Json request = Json::object();
    request["k"] = std::string(c.payload - 8, 'x');
    auto frame = cimb_build_frame(request);
    if (c.framed) {
      ASSERT_TRUE(frame) << c.payload;
      EXPECT_EQ(frame->size(), c.payload + 6);
      EXPECT_EQ((*frame)[1], 0x10);
      EXPECT_EQ((*frame)[2], 0x00);
    } else {
      ASSERT_FALSE(frame) << c.payload;
      EXPECT_EQ(frame.error().message, "CIMB request exceeds the protocol size limit");
    }
  }
}

TEST(CimbFrame, FrameAllowanceIsTransferTimePlusSixSeconds) {
  const struct {
    std::uint16_t length;
    long long ms;
  } cases[] = {{0, 4}, {100, 108}, {4096, 4270}, {65535, 68269}};
  for (const auto& c : cases) EXPECT_EQ(cimb_frame_allowance(c.length).count(), c.ms + 6000) << c.length;
}

TEST(CimbFrame, ReplyPayloadsThatAreRefused) {
  // Holds the required keys without braces, so that each case can add one defect; the last case
  // leaves out request_id instead.
  const std::string head = R"("version":1,"command":"RESULT","request_id":"r1")";
  const struct {
    std::string payload;
    bool read;
  } cases[] = {
      {"{" + head + "}", true},
      {" \r\n{" + head + "} \n", true},
      {"{" + head + R"(,"status":"APPROVED","status":"DECLINED"})", false},  // a key twice
      {"{" + head + R"(,"version":1})", false},
      {R"([1,"RESULT","r1","",null,null,null,null,null,null,null])", false},  // not an object
      {"{" + head + R"(,"status":null})", false},
      {"{" + head + "} x", false},
      {R"({"version":1,"command":"RESULT"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cimb_parse_reply(c.payload).has_value(), c.read) << c.payload;
}

}  // namespace
}  // namespace vontrel::payments
