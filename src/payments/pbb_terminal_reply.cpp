/*
 * Turns a terminal's sale reply into a TerminalResult and that result into JSON. The first four
 * bytes choose the layout. Four layouts are read front to back through a cursor, where each field
 * begins at the end of the one before, so a wrong width shifts what follows; these must also use
 * up the body exactly. The fifth, R200, is read at fixed offsets and may be longer than needed.
 * The first failing field ends the parse with its message, and no partial result is returned.
 */
#include "payments/pbb_terminal_reply.hpp"

#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::payments {

namespace {

constexpr const char* reply_invalid_text = "Invalid terminal sale response";
constexpr const char* reply_incomplete_text = "Incomplete terminal sale response";
constexpr const char* reply_bad_length_text = "Invalid terminal response field length";

// Invalid bytes are replaced after the field has been cut out, so a replacement that is longer
// than the original byte cannot move later fields.
std::string reply_field_value(std::string_view bytes) { return std::string(shared::trim(shared::utf8_lossy(bytes))); }

// Reads the body's fields in order from the start.
class ReplyCursor {
 public:
  // Keeps a view, so the body must outlive the cursor.
  explicit ReplyCursor(std::string_view body) : rest_(body) {}

  // Takes the next `width` raw bytes and returns them trimmed. On a short body it fails without
  // moving on; width 0 gives an empty value.
  Result<std::string> fixed(std::size_t width) {
    if (rest_.size() < width) return fail(reply_incomplete_text);
    std::string value = reply_field_value(rest_.substr(0, width));
    rest_.remove_prefix(width);
    return value;
  }
  // A decimal length of `digits` bytes, then that many bytes.
  Result<std::string> counted(std::size_t digits) {
    // The length comes back trimmed, so " 12" counts as 12. Together with the sign rule below,
    // "+02" counts as 2.
    auto length_text = fixed(digits);
    if (!length_text) return length_text;
    std::string_view text = *length_text;
    if (text.starts_with('+')) text.remove_prefix(1);
    // Blanks or a lone sign are an error, not a zero; "000" is a valid length and gives an empty
    // field.
    if (text.empty()) return fail(reply_bad_length_text);
    std::size_t length = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return fail(reply_bad_length_text);
      // Lengths have at most four digits here, so the value stays at or below 9999 and cannot
      // overflow.
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    return fixed(length);
  }
  // Skipped fields must still be there in full; a body that ends inside one is incomplete.
  Result<void> skip(std::initializer_list<std::size_t> widths) {
    for (std::size_t width : widths)
      if (auto done = fixed(width); !done) return std::unexpected(done.error());
    return {};
  }
  Result<void> skip_counted(int count, std::size_t digits = 3) {
    for (int i = 0; i < count; ++i)
      if (auto done = counted(digits); !done) return std::unexpected(done.error());
    return {};
  }
  // Bytes left over mean that the reply does not fit the layout, so they are refused.
  Result<void> at_end() const {
    if (!rest_.empty()) return fail("Unexpected terminal response data");
    return {};
  }

 private:
  std::string_view rest_;
};

// The first reference unless it is empty, else the second. Which one is passed first differs
// between the layouts.
std::string either(const std::string& first, const std::string& second) { return first.empty() ? second : first; }

// Reads the named fields; the first failing one ends the reply with its text.
#define REPLY_TRY(expr)                                                                               \
  do {                                                                                                \
    if (auto reply_step = (expr); !reply_step) return std::unexpected(std::move(reply_step.error())); \
  } while (0)
// The do/while form makes a call one statement, so it can stand under an if without braces. It
// returns from the enclosing parser, which must itself return a Result.
#define REPLY_FIELD(target, expr)                                             \
  do {                                                                        \
    auto reply_value = (expr);                                                \
    if (!reply_value) return std::unexpected(std::move(reply_value.error())); \
    target = std::move(*reply_value);                                         \
  } while (0)

// The bank, read right after the kind, decides the tail: MBB has 24 fixed bytes before two counted
// fields, PBB has the two counted fields alone. The layout gives no card type, so a constant
// stands in.
Result<TerminalResult> parse_duitnow_reply(ReplyCursor& in) {
  TerminalResult r;
  std::string bank, ref_a, ref_b;
  REPLY_FIELD(r.responseType, in.fixed(4));
  REPLY_FIELD(bank, in.fixed(4));
  REPLY_FIELD(r.statusCode, in.fixed(2));
  REPLY_FIELD(r.statusMessage, in.counted(3));
  REPLY_FIELD(r.trace, in.fixed(6));
  REPLY_TRY(in.skip({6, 2, 8, 15}));
  REPLY_TRY(in.skip_counted(1));
  REPLY_FIELD(ref_a, in.counted(3));
  REPLY_FIELD(ref_b, in.counted(3));
  if (bank == "MBB") {
    REPLY_TRY(in.skip({12, 12}));
    REPLY_TRY(in.skip_counted(2));
  } else if (bank == "PBB") {
    REPLY_TRY(in.skip_counted(2));
  } else {
    return fail("Unknown DuitNow terminal bank");
  }
  REPLY_TRY(in.at_end());
  r.refNo = either(ref_a, ref_b);
  r.cardType = "DuitNow";
  return r;
}

Result<TerminalResult> parse_wallet_reply(ReplyCursor& in) {
  TerminalResult r;
  std::string ref_a, ref_b;
  REPLY_FIELD(r.responseType, in.fixed(4));
  REPLY_FIELD(r.statusCode, in.fixed(2));
  REPLY_FIELD(r.trace, in.fixed(6));
  REPLY_TRY(in.skip({6, 2, 8, 15}));
  REPLY_FIELD(ref_a, in.fixed(40));
  REPLY_FIELD(ref_b, in.fixed(40));
  REPLY_FIELD(r.cardType, in.fixed(40));
  // Upper case is for the comparison alone; the result keeps the name as received. Alipay and
  // WeChat names, found anywhere in the field, mean 32 more bytes before the last counted field.
  const std::string wallet = shared::ascii_upper(r.cardType);
  if (wallet.find("ALIPAY") != std::string::npos || wallet.find("WECHAT") != std::string::npos)
    REPLY_TRY(in.skip({16, 16}));
  REPLY_TRY(in.skip_counted(1));
  REPLY_TRY(in.at_end());
  // Here and in Q200 the second reference wins, while DuitNow and X200 prefer the first.
  r.refNo = either(ref_b, ref_a);
  return r;
}

Result<TerminalResult> parse_q200_reply(ReplyCursor& in) {
  TerminalResult r;
  std::string ref_a, ref_b;
  REPLY_FIELD(r.responseType, in.fixed(4));
  REPLY_FIELD(r.statusCode, in.fixed(2));
  REPLY_FIELD(r.statusMessage, in.fixed(32));
  REPLY_FIELD(r.trace, in.fixed(6));
  REPLY_TRY(in.skip({6, 2, 8, 15, 8, 3, 12, 3, 12}));
  REPLY_FIELD(ref_a, in.fixed(14));
  // This length has four digits, unlike the three used for the other counted fields.
  REPLY_FIELD(ref_b, in.counted(4));
  REPLY_TRY(in.skip({14, 128}));
  REPLY_FIELD(r.cardType, in.fixed(100));
  REPLY_TRY(in.skip_counted(1));
  REPLY_TRY(in.at_end());
  r.refNo = either(ref_b, ref_a);
  return r;
}

Result<TerminalResult> parse_x200_reply(ReplyCursor& in) {
  TerminalResult r;
  std::string ref_a, ref_b;
  REPLY_FIELD(r.responseType, in.fixed(4));
  REPLY_FIELD(r.statusCode, in.fixed(2));
  REPLY_FIELD(r.trace, in.fixed(6));
  REPLY_TRY(in.skip({6, 2, 11, 15}));
  REPLY_FIELD(r.cardType, in.fixed(2));
  REPLY_TRY(in.skip({14}));
  REPLY_FIELD(ref_a, in.counted(3));
  REPLY_FIELD(ref_b, in.counted(3));
  REPLY_TRY(in.skip_counted(3));
  REPLY_TRY(in.at_end());
  r.refNo = either(ref_a, ref_b);
  return r;
}

#undef REPLY_TRY
#undef REPLY_FIELD

// Needs at least 142 bytes, since the last field starts at 140 and is two wide; substr throws when
// its offset lies past the end. The caller checks the size. Bytes 23 to 26 and 53 to 139 are not
// read.
TerminalResult parse_card_reply(std::string_view body) {
  auto at = [body](std::size_t offset, std::size_t width) { return reply_field_value(body.substr(offset, width)); };
  TerminalResult r;
  r.responseType = at(0, 4);
  r.cardNo = at(4, 19);
  r.statusCode = at(27, 2);
  r.approvalCode = at(29, 6);
  r.refNo = at(35, 12);
  r.trace = at(47, 6);
  r.cardType = at(140, 2);
  return r;
}

}  // namespace

// Writes the eight keys for each kind of reply; a member the layout lacks appears as an empty
// string, not as a missing key.
Json terminal_write_result(const TerminalResult& result) {
  Json json = Json::object();
  json["responseType"] = result.responseType;
  json["statusCode"] = result.statusCode;
  json["statusMessage"] = result.statusMessage;
  json["refNo"] = result.refNo;
  json["approvalCode"] = result.approvalCode;
  json["trace"] = result.trace;
  json["cardType"] = result.cardType;
  json["cardNo"] = result.cardNo;
  return json;
}

// The cursor starts at the first byte, so the parsers read the kind again as responseType.
Result<TerminalResult> parse_terminal_reply(std::string_view body) {
  if (body.size() <= 3) return fail(reply_invalid_text);
  const std::string_view kind = body.substr(0, 4);
  ReplyCursor in(body);
  if (kind == "D200") return parse_duitnow_reply(in);
  if (kind == "G200") return parse_wallet_reply(in);
  if (kind == "Q200") return parse_q200_reply(in);
  if (kind == "X200") return parse_x200_reply(in);
  if (kind == "R200") {
    if (body.size() < 142) return fail(reply_invalid_text);
    return parse_card_reply(body);
  }
  return fail(reply_invalid_text);
}

}  // namespace vontrel::payments
