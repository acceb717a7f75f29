/*
 * Checks the parser of terminal replies with bodies put together field by field. One builder for
 * each layout writes the fields in the order the parser reads them, so a change of layout has to
 * be made on both sides. The first test compares whole results as compact JSON, and the second
 * compares the messages for damaged bodies, which are mostly made by cutting or extending a good
 * one.
 */
#include "payments/pbb_terminal_reply.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>

#include "shared/json_writer.hpp"

namespace vontrel::payments {
namespace {

// A fixed field of `width` bytes, left-aligned.
std::string pad(std::string_view text, std::size_t width) { return fmt::format("{:<{}}", text, width); }
// A counted field with its length in bytes: "AB" becomes "002AB", and an empty text becomes "000".
std::string l3(std::string_view text) { return fmt::format("{:03}{}", text.size(), text); }
std::string l4(std::string_view text) { return fmt::format("{:04}{}", text.size(), text); }
// Nines stand in skipped fields, so a read that starts too early or too late brings nines into the
// result.
std::string filler(std::size_t width) { return std::string(width, '9'); }

// The message ends in a space and the bank is padded to four bytes, so both need the parser's
// trimming to match. A bank other than MBB gets the PBB tail; for an unknown one the tail does not
// matter, because parsing stops at the bank.
std::string duitnow(std::string_view bank, std::string_view ref_a, std::string_view ref_b) {
  std::string body = "D200" + pad(bank, 4) + "00" + l3("APPROVED ") + "123456" + filler(6 + 2 + 8 + 15) + l3("skip") +
                     l3(ref_a) + l3(ref_b);
  if (bank.starts_with("MBB")) return body + filler(24) + l3("x") + l3("");
  return body + l3("") + l3("yy");
}

// The extra part is 3 + 29 = 32 bytes, the two skipped fields of 16. It begins with "000" so that
// a plain wallet reads it as an empty counted field and then fails on the bytes left over, not on
// a bad length.
std::string wallet(std::string_view name, std::string_view ref_a, std::string_view ref_b, bool extras) {
  return "G200"
         "00"
         "654321" +
         filler(31) + pad(ref_a, 40) + pad(ref_b, 40) + pad(name, 40) + (extras ? "000" + std::string(29, 'x') : "") +
         l3("tail");
}

// The first filler covers the nine skipped fields, 69 bytes together; the second covers the 14 and
// 128 bytes between the second reference and the card type.
std::string q200(std::string_view ref_a, std::string_view ref_b) {
  return "Q200"
         "00" +
         pad("APPROVED", 32) + "111111" + filler(6 + 2 + 8 + 15 + 8 + 3 + 12 + 3 + 12) + pad(ref_a, 14) + l4(ref_b) +
         filler(14 + 128) + pad("VISA", 100) + l3("");
}

// Status "05" differs from the other builders' "00" and shows that the parser passes the code on
// without judging it.
std::string x200(std::string_view ref_a, std::string_view ref_b) {
  return "X200"
         "05"
         "222222" +
         filler(6 + 2 + 11 + 15) + "MC" + filler(14) + l3(ref_a) + l3(ref_b) + l3("a") + l3("") + l3("b");
}

// The fields up to the trace take 53 bytes and spaces fill up to offset 140, where "VI" stands.
// The body has at least 142 bytes even for a smaller `size`; a shorter one has to be cut by the
// caller.
std::string r200(std::size_t size) {
  std::string body = "R200" + pad("5123********1234", 19) + "xxxx" + "00" + "AB1234" + pad("REF000000001", 12) +
                     "333333";
  body += std::string(140 - body.size(), ' ') + "VI";
  return body + std::string(size > 142 ? size - 142 : 0, 'z');
}

struct Expected {
  std::string json;  // TerminalResult, compact
};

// Comparing the full JSON also proves that members a layout does not carry stay empty, and it
// fixes the order of the keys.
TEST(TerminalReply, Layouts) {
  struct Case {
    const char* what;
    std::string body;
    std::string json;
  };
  auto result = [](std::string type, std::string code, std::string message, std::string ref, std::string approval,
                   std::string trace, std::string card_type, std::string card_no) {
    // Doubled braces are literal ones for fmt; the single pairs take the eight values in order.
    return fmt::format(R"({{"responseType":"{}","statusCode":"{}","statusMessage":"{}","refNo":"{}",)"
                       R"("approvalCode":"{}","trace":"{}","cardType":"{}","cardNo":"{}"}})",
                       type, code, message, ref, approval, trace, card_type, card_no);
  };
  // In the last row the trace is six raw bytes, one of them invalid. It grows to eight bytes of
  // text, yet the card type after it is still found. The literals are split after the escape
  // because a hex escape takes in the hex digits that follow it.
  const Case cases[] = {
      {"DuitNow from MBB, reference A", duitnow("MBB ", "A1", "B1"),
       result("D200", "00", "APPROVED", "A1", "", "123456", "DuitNow", "")},
      {"DuitNow from PBB, reference A empty", duitnow("PBB", "", "B1"),
       result("D200", "00", "APPROVED", "B1", "", "123456", "DuitNow", "")},
      {"wallet without the extra fields", wallet("Touch n Go", "A2", "B2", false),
       result("G200", "00", "", "B2", "", "654321", "Touch n Go", "")},
      {"wallet named wechat carries the extra fields", wallet("WeChat Pay", "A2", "", true),
       result("G200", "00", "", "A2", "", "654321", "WeChat Pay", "")},
      {"wallet named alipay+ carries the extra fields", wallet("alipay+", "A2", "B2", true),
       result("G200", "00", "", "B2", "", "654321", "alipay+", "")},
      {"Q200, reference B", q200("A3", "B3"), result("Q200", "00", "APPROVED", "B3", "", "111111", "VISA", "")},
      {"Q200, reference B empty", q200("A3", ""), result("Q200", "00", "APPROVED", "A3", "", "111111", "VISA", "")},
      {"X200, reference A", x200("A4", "B4"), result("X200", "05", "", "A4", "", "222222", "MC", "")},
      {"X200, reference A empty", x200("", "B4"), result("X200", "05", "", "B4", "", "222222", "MC", "")},
      {"R200 at fixed places", r200(142),
       result("R200", "00", "", "REF000000001", "AB1234", "333333", "VI", "5123********1234")},
      {"R200 ignores what follows", r200(150),
       result("R200", "00", "", "REF000000001", "AB1234", "333333", "VI", "5123********1234")},
      {"invalid UTF-8 becomes U+FFFD",
       "X200"
       "00"
       "22\xff"
       "222" +
           filler(34) + "MC" + filler(14) + l3("") + l3("") + l3("") + l3("") + l3(""),
       result("X200", "00", "", "", "",
              "22\xef\xbf\xbd"
              "222",
              "MC", "")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_terminal_reply(c.body);
    // ASSERT ends the test at a failed parse, since the next line reads the parsed value. EXPECT
    // lets the remaining rows run after a mismatch.
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().message;
    EXPECT_EQ(shared::to_compact_json(terminal_write_result(*parsed)), c.json) << c.what;
  }
}

// Each row expects the exact message, which tells a body that is too short from one with a bad
// length or with bytes left over.
TEST(TerminalReply, Failures) {
  struct Case {
    const char* what;
    std::string body;
    const char* text;
  };
  // The X200 cut at 66 keeps 62 bytes of fixed fields, the length "006" and one of its six bytes.
  // The Q200 cut at 20 ends inside the 32-byte message. The WECHAT row fails in the first skipped
  // 16 bytes, as its 7-byte tail is all that remains.
  const Case cases[] = {
      {"three bytes", "R20", "Invalid terminal sale response"},
      {"unknown kind", "Z200" + filler(200), "Invalid terminal sale response"},
      {"R200 of 141 bytes", r200(142).substr(0, 141), "Invalid terminal sale response"},
      {"wallet named wechat without the extras", wallet("WECHAT", "A", "B", false),
       "Incomplete terminal sale response"},
      {"plain wallet with extras", wallet("GrabPay", "A", "B", true), "Unexpected terminal response data"},
      {"Q200 with one byte more", q200("A", "B") + "x", "Unexpected terminal response data"},
      {"cut inside a fixed field", q200("A", "B").substr(0, 20), "Incomplete terminal sale response"},
      {"cut inside a counted field", x200("ABCDEF", "B").substr(0, 66), "Incomplete terminal sale response"},
      {"length with a letter",
       "X200"
       "00"
       "222222" +
           filler(34) + "MC" + filler(14) + "0x1",
       "Invalid terminal response field length"},
      {"length of a sign alone",
       "X200"
       "00"
       "222222" +
           filler(34) + "MC" + filler(14) + " + ",
       "Invalid terminal response field length"},
      {"length of spaces",
       "X200"
       "00"
       "222222" +
           filler(34) + "MC" + filler(14) + "   ",
       "Invalid terminal response field length"},
      {"DuitNow from CIMB", duitnow("CIMB", "A", "B"), "Unknown DuitNow terminal bank"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_terminal_reply(c.body);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().message, c.text) << c.what;
  }
  // One leading plus sign is a length like any other.
  auto plus = parse_terminal_reply("X200"
                                   "00"
                                   "222222" +
                                   filler(34) + "MC" + filler(14) + "+02AB" + l3("") + l3("") + l3("") + l3(""));
  ASSERT_TRUE(plus) << plus.error().message;
  // "+02" takes the two bytes "AB"; the four empty fields after it are the second reference and
  // the three that are skipped.
  EXPECT_EQ(plus->refNo, "AB");
}

}  // namespace
}  // namespace vontrel::payments
