#include "payments/cimb_terminal_sale.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/json_writer.hpp"

namespace vontrel::payments {
namespace {

records::Reply result_reply(std::string status, std::optional<std::string> type = "SALE") {
  records::Reply r;
  r.version = 1;
  r.command = "RESULT";
  r.request_id = "POS-1";
  r.status = std::move(status);
  r.transaction_type = std::move(type);
  return r;
}

TEST(CimbEvaluateReply, OutcomeCodesAndMessages) {
  struct Case {
    const char* what;
    records::Reply reply;
    bool query = false;
    bool acknowledged = false;
    std::string code;
    std::string message;
    std::string terminal_status;
  };
  auto with = [](records::Reply r, auto change) {
    change(r);
    return r;
  };
  const Case cases[] = {
      {"row 1: error to an unacknowledged sale",
       with(result_reply("INVALID_FRAME"), [](auto& r) { r.command = "ERROR"; }), false, false, "FAIL", "INVALID_FRAME",
       "INVALID_FRAME"},
      {"row 1 by error code",
       with(result_reply(""),
            [](auto& r) {
              r.command = "ERROR";
              r.error_code = "BUSY";
            }),
       false, false, "FAIL", "BUSY", "BUSY"},
      {"error after the acknowledgement", with(result_reply("BUSY"), [](auto& r) { r.command = "ERROR"; }), false, true,
       "UK", "BUSY", "BUSY"},
      {"error to a query", with(result_reply("BUSY"), [](auto& r) { r.command = "ERROR"; }), true, false, "UK", "BUSY",
       "BUSY"},
      {"row 2: approved for the amount", with(result_reply("APPROVED"), [](auto& r) { r.amount_minor = 1250; }), false,
       true, "00", "APPROVED", "APPROVED"},
      {"approved for another amount", with(result_reply("APPROVED"), [](auto& r) { r.amount_minor = 1200; }), false,
       true, "UK", "Approval amount or operation did not match the CIMB sale", "APPROVED"},
      {"approved without an amount", result_reply("APPROVED"), false, true, "UK",
       "Approval amount or operation did not match the CIMB sale", "APPROVED"},
      {"approved for another operation", with(result_reply("APPROVED", "VOID"), [](auto& r) { r.amount_minor = 1250; }),
       false, true, "UK", "Approval amount or operation did not match the CIMB sale", "APPROVED"},
      {"approved mismatch with its own message",
       with(result_reply("APPROVED"),
            [](auto& r) {
              r.amount_minor = 1;
              r.message = "Check amount";
            }),
       false, true, "UK", "Check amount", "APPROVED"},
      {"row 3: declined with a host code", with(result_reply("DECLINED"), [](auto& r) { r.response_code = "51"; }),
       false, true, "FAIL", "DECLINED (host 51)", "DECLINED"},
      {"host code 00 adds nothing", with(result_reply("DECLINED"), [](auto& r) { r.response_code = "00"; }), false,
       true, "FAIL", "DECLINED", "DECLINED"},
      {"host code of 13 bytes is ignored",
       with(result_reply("DECLINED"), [](auto& r) { r.response_code = "1234567890123"; }), false, true, "FAIL",
       "DECLINED", "DECLINED"},
      {"host code of 12 bytes", with(result_reply("DECLINED"), [](auto& r) { r.response_code = "123456789012"; }),
       false, true, "FAIL", "DECLINED (host 123456789012)", "DECLINED"},
      {"row 4: settlement required",
       with(result_reply("FAILED"), [](auto& r) { r.error_code = "SETTLEMENT_REQUIRED"; }), false, true, "SE", "FAILED",
       "FAILED"},
      {"row 5: failed otherwise", with(result_reply("FAILED"), [](auto& r) { r.error_code = "HOST_DOWN"; }), false,
       true, "FAIL", "FAILED", "FAILED"},
      {"row 6: cancelled", result_reply("CANCELLED"), false, true, "TA", "CANCELLED", "CANCELLED"},
      {"row 7: no transaction type", result_reply("DECLINED", std::nullopt), false, true, "UK", "DECLINED", "DECLINED"},
      {"row 7: nothing to say", result_reply(""), false, true, "UK", "Unrecognized CIMB terminal response", ""},
      {"a message of spaces is ignored", with(result_reply("CANCELLED"), [](auto& r) { r.message = "   "; }), false,
       true, "TA", "CANCELLED", "CANCELLED"},
      {"a message is taken whole", with(result_reply("CANCELLED"), [](auto& r) { r.message = " Void "; }), false, true,
       "TA", " Void ", "CANCELLED"},
      {"case counts", result_reply("approved"), false, true, "UK", "approved", "approved"},
  };
  for (const auto& c : cases) {
    auto result = cimb_evaluate_reply(c.reply, 1250, c.query, c.acknowledged);
    EXPECT_EQ(result.statusCode, c.code) << c.what;
    EXPECT_EQ(result.statusMessage, c.message) << c.what;
    EXPECT_EQ(result.terminalStatus, c.terminal_status) << c.what;
    EXPECT_EQ(result.responseType, c.reply.command) << c.what;
  }
}

TEST(CimbEvaluateReply, ReferenceAndTraceComeFromTheReply) {
  auto reply = result_reply("APPROVED");
  reply.amount_minor = 1250;
  reply.rrn = "RRN9";
  reply.stan = "000123";
  EXPECT_EQ(shared::to_compact_json(cimb_write_result(cimb_evaluate_reply(reply, 1250, false, false))),
            R"({"responseType":"RESULT","statusCode":"00","statusMessage":"APPROVED","terminalStatus":"APPROVED",)"
            R"("refNo":"RRN9","trace":"000123"})");
}

TEST(CimbRequest, KeysInTheirOrder) {
  EXPECT_EQ(shared::to_compact_json(cimb_request("POS-1", 1250, cimb_card)),
            R"({"version":1,"command":"SALE","request_id":"POS-1","amount":1250,"type":"CARD"})");
  EXPECT_EQ(shared::to_compact_json(cimb_request("POS-1", 1250, std::nullopt)),
            R"({"version":1,"command":"QUERY_RESULT","request_id":"POS-1"})");
}

TEST(CimbSale, RequestIdAndAmountAreCheckedBeforeAnyPort) {
  TerminalEnvironment env(platform::SerialPortFolder("/nonexistent"));
  struct Case {
    std::string id;
    std::uint64_t amount;
    std::optional<std::string_view> type;
    std::string text;  // empty: passes the checks and answers the port 0 result
  };
  const Case cases[] = {
      {std::string(64, 'a'), 1, cimb_card, ""},
      {std::string(65, 'a'), 1, cimb_card, "Invalid CIMB request ID"},
      {"", 1, cimb_card, "Invalid CIMB request ID"},
      {"POS 1", 1, cimb_card, "Invalid CIMB request ID"},
      {"POS-\xc3\xa9", 1, cimb_card, "Invalid CIMB request ID"},
      {"a.b:c_d-1", 9007199254740991ULL, cimb_duitnow_qr, ""},
      {"POS-1", 0, cimb_card, "Invalid CIMB payment amount"},
      {"POS-1", 9007199254740992ULL, std::nullopt, "Invalid CIMB payment amount"},
      {"bad id", 0, cimb_card, "Invalid CIMB request ID"},
  };
  for (const auto& c : cases) {
    auto result = cimb_sale(env, 0, c.id, c.amount, c.type);
    if (c.text.empty()) {
      ASSERT_TRUE(result) << c.id;
      EXPECT_EQ(result->statusCode, "FAIL");
    } else {
      ASSERT_FALSE(result) << c.id;
      EXPECT_EQ(result.error().message, c.text) << c.id;
    }
  }
}

TEST(CimbSale, PortZeroIsAnsweredInTheResult) {
  TerminalEnvironment env(platform::SerialPortFolder("/nonexistent"));
  const std::string set_port = "Set the CIMB Terminal Comm Port in Payment Setting";
  auto sale = cimb_sale(env, 0, "POS-1", 1250, cimb_card);
  auto query = cimb_sale(env, 0, "POS-1", 1250, std::nullopt);
  ASSERT_TRUE(sale);
  ASSERT_TRUE(query);
  EXPECT_EQ(shared::to_compact_json(cimb_write_result(*sale)),
            R"({"responseType":"","statusCode":"FAIL","statusMessage":")" + set_port +
                R"(","terminalStatus":"","refNo":"","trace":""})");
  EXPECT_EQ(query->statusCode, "UK");
  EXPECT_EQ(query->statusMessage, set_port);
  auto echo = cimb_echo(env, 0);
  ASSERT_FALSE(echo);
  EXPECT_EQ(echo.error().message, set_port);
}

}  // namespace
}  // namespace vontrel::payments
