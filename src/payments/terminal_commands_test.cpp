// The terminal commands through the dispatcher, each against a terminal the
// test plays over a pty pair linked as a COM port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/test_support.hpp"
#include "payments/cimb_terminal_link.hpp"
#include "payments/command_bindings.hpp"
#include "payments/comm_ports.hpp"
#include "payments/pbb_terminal.hpp"
#include "payments/terminal_test_support.hpp"

namespace vontrel::payments {
namespace {

using commands::InvokeReply;
using commands::testing::Probe;
using testing::PlayedTerminal;

// Expected texts such as "COM4" and the port list spell this number out, so a change here must
// reach them too.
constexpr std::uint16_t terminal_port = 4;

// Holds the dispatcher, the port folder and one played terminal for each test. The environment
// reads its time from bench_.clock, so moving that clock moves the deadlines the commands see.
class TerminalCommands : public commands::testing::DispatcherFixture {
 protected:
  // The body runs after the members are built, so bench_.env already exists when it is added.
  TerminalCommands() : DispatcherFixture({command_bindings()}) { state.add(bench_.env); }

  // Returns while the command is still running, which lets the test play the terminal's side. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void start(Probe& probe) { ASSERT_TRUE(dispatcher.dispatch(probe.request)) << probe.request.name; }

  testing::TerminalBench bench_;
  // Must stay below bench_: it is built from that folder and is destroyed before it.
  PlayedTerminal terminal_{bench_.folder.path(), terminal_port};
};

// ---- the CIMB terminal's side -------------------------------------------

// The next request frame the program wrote, checked and decoded.
nlohmann::ordered_json read_cimb_request(PlayedTerminal& terminal) {
  // A frame is STX, two length bytes, the payload, two CRC bytes and ETX; the first three bytes
  // tell how much more to read.
  const std::string head = terminal.read(3);
  if (head.size() != 3 || head[0] != 0x02) {
    ADD_FAILURE() << "no request frame";
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // JSON null handed back.
    return nullptr;
  }
  // High byte first: 0x01 0x2C is 300. The casts keep a byte of 0x80 or more from turning negative
  // where char is signed.
  const std::size_t length = (static_cast<std::uint8_t>(head[1]) << 8) | static_cast<std::uint8_t>(head[2]);
  // The three extra bytes are the CRC and ETX.
  const std::string rest = terminal.read(length + 3);
  EXPECT_EQ(rest.size(), length + 3);
  EXPECT_EQ(rest.back(), 0x03);
  // The CRC covers the length bytes and the payload, but not STX.
  const std::string covered = head.substr(1) + rest.substr(0, length);
  const auto crc = cimb_crc16({reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size()});
  EXPECT_EQ(crc, (static_cast<std::uint8_t>(rest[length]) << 8) | static_cast<std::uint8_t>(rest[length + 1]));
  // The ordered type keeps the keys as they were sent, so a dump can be compared with the exact
  // text of the request.
  return nlohmann::ordered_json::parse(rest.substr(0, length));
}

// Replies are framed by the program's own builder, while requests are taken apart by hand in
// read_cimb_request.
std::string cimb_frame(const Json& reply) {
  auto frame = cimb_build_frame(reply);
  EXPECT_TRUE(frame);
  return std::string(frame->begin(), frame->end());
}

// The fields the played replies have in common; a test adds the ones of its own case.
Json cimb_reply(const std::string& command, const std::string& request_id, const std::string& status) {
  Json reply = Json::object();
  reply["version"] = 1;
  reply["command"] = command;
  reply["request_id"] = request_id;
  reply["status"] = status;
  return reply;
}

// Plays the ping that comes before a CIMB sale and makes up the whole CIMB echo. The reply repeats
// the ping's own request ID; command and status decide whether the program goes on.
std::string answered_ping(PlayedTerminal& terminal, const std::string& command, const std::string& status) {
  auto ping = read_cimb_request(terminal);
  EXPECT_EQ(ping.size(), 3u);
  EXPECT_EQ(ping["version"], 1);
  EXPECT_EQ(ping["command"], "PING");
  const std::string id = ping["request_id"];
  EXPECT_TRUE(id.starts_with("POS-PING-")) << id;
  terminal.write(cimb_frame(cimb_reply(command, id, status)));
  return id;
}

// Serves the query as well, since it requires the same three arguments.
Json sale_args(const std::string& request_id, std::uint64_t amount) {
  return Json{{"commPort", terminal_port}, {"requestId", request_id}, {"amountCents", amount}};
}

TEST_F(TerminalCommands, CimbSaleSkipsNoiseDamagedAndForeignFramesAndInterimReplies) {
  Probe sale("cimb_card_sale", sale_args("POS-1", 1250));
  start(sale);
  answered_ping(terminal_, "PONG", "READY");
  EXPECT_EQ(read_cimb_request(terminal_).dump(),
            R"({"version":1,"command":"SALE","request_id":"POS-1","amount":1250,"type":"CARD"})");

  // The frames to be skipped are made from a DECLINED result, so if one were taken by mistake the
  // answer would show it instead of APPROVED.
  Json declined = cimb_reply("RESULT", "POS-1", "DECLINED");
  declined["transaction_type"] = "SALE";
  std::string bad_crc = cimb_frame(declined);
  // The last three bytes are CRC high, CRC low and ETX, so this flips one bit of the low CRC byte.
  bad_crc[bad_crc.size() - 2] ^= 0x01;
  std::string bad_etx = cimb_frame(declined);
  bad_etx.back() = 0x04;
  Json foreign = declined;
  // Well framed, but the answer to another request.
  foreign["request_id"] = "POS-0";
  Json version_2 = declined;
  version_2["version"] = 2;
  Json approved = cimb_reply("RESULT", "POS-1", "APPROVED");
  approved["transaction_type"] = "SALE";
  approved["amount_minor"] = 1250;
  approved["rrn"] = "612345678901";
  approved["stan"] = "000042";

  terminal_.write("\x15noise\x03");
  terminal_.write(cimb_frame(cimb_reply("ACK", "POS-1", "ACCEPTED")));
  terminal_.write(bad_crc);
  terminal_.write(bad_etx);
  terminal_.write(cimb_frame(foreign));
  terminal_.write(cimb_frame(version_2));
  // The length of 6 is needed because the literal holds zero bytes; without it the string would
  // end after STX.
  terminal_.write(std::string("\x02\x00\x00\x12\x34\x03", 6));  // an empty payload
  terminal_.write(cimb_frame(cimb_reply("ACK", "POS-1", "ACCEPTED")));
  terminal_.write(cimb_frame(approved));
  // The rrn comes back as refNo and the stan as trace, and APPROVED becomes statusCode 00.
  EXPECT_EQ(sale.answer(),
            (InvokeReply{true, R"({"responseType":"RESULT","statusCode":"00","statusMessage":"APPROVED",)"
                               R"("terminalStatus":"APPROVED","refNo":"612345678901","trace":"000042"})"}));
}

TEST_F(TerminalCommands, CimbBusyTerminalNeverGetsTheSale) {
  Probe sale("cimb_duitnow_sale", sale_args("POS-2", 500));
  start(sale);
  answered_ping(terminal_, "ERROR", "BUSY");
  // FAIL rather than UK: the sale was never sent, so its outcome is not in doubt.
  EXPECT_EQ(sale.answer(),
            (InvokeReply{true, R"({"responseType":"","statusCode":"FAIL","statusMessage":"CIMB terminal is busy",)"
                               R"("terminalStatus":"","refNo":"","trace":""})"}));
  // A sale frame written after the busy reply would show up in this wait.
  EXPECT_EQ(terminal_.read(1, std::chrono::milliseconds(300)), "");
}

TEST_F(TerminalCommands, CimbSilentTerminalAfterTheSaleGivesUnknown) {
  Probe sale("cimb_card_sale", sale_args("POS-3", 990));
  start(sale);
  answered_ping(terminal_, "PONG", "READY");
  // Reading the sale first makes sure it was sent before the clock moves; the deadline then falls
  // in the wait for the result, not in the ping.
  EXPECT_EQ(read_cimb_request(terminal_)["command"], "SALE");
  // Interim replies do not extend the two minutes.
  terminal_.write(cimb_frame(cimb_reply("ACK", "POS-3", "ACCEPTED")));
  bench_.clock.advance(std::chrono::seconds(119));
  // At 119 of the 120 seconds the sale must still be waiting. Had the ACK restarted the limit, the
  // two seconds that follow would not end it.
  EXPECT_FALSE(sale.ready());
  bench_.clock.advance_until(std::chrono::seconds(2), [&] { return sale.ready(); });
  // The terminal has the sale but gave no result, so the call resolves with UK, not FAIL.
  EXPECT_EQ(sale.answer(), (InvokeReply{true, R"({"responseType":"","statusCode":"UK",)"
                                              R"("statusMessage":"CIMB terminal response timed out",)"
                                              R"("terminalStatus":"","refNo":"","trace":""})"}));
}

TEST_F(TerminalCommands, CimbQueryAndEcho) {
  Probe query("cimb_query_result", sale_args("POS-4", 1250));
  start(query);
  // The query goes out with no ping before it and carries neither amount nor type.
  EXPECT_EQ(read_cimb_request(terminal_).dump(), R"({"version":1,"command":"QUERY_RESULT","request_id":"POS-4"})");
  Json busy = cimb_reply("ERROR", "POS-4", "BUSY");
  terminal_.write(cimb_frame(busy));
  // Busy is FAIL for a sale that was not sent, but here it says nothing about the earlier sale, so
  // the code is UK.
  EXPECT_EQ(nlohmann::json::parse(query.answer().text)["statusCode"], "UK");

  struct Case {
    const char* command;
    const char* status;
    InvokeReply reply;
  };
  // The status is compared with its case, so "ready" is not READY, and an ACK does not stand in
  // for a PONG.
  const Case cases[] = {
      {"PONG", "READY", {true, "null"}},
      {"ERROR", "BUSY", {false, "CIMB terminal is busy"}},
      {"PONG",
       "ready",
       {false,
        "CIMB terminal is not ready. Check that ECR v1 is enabled and the terminal is on its Home or ECR screen."}},
      {"ACK",
       "ACCEPTED",
       {false,
        "CIMB terminal is not ready. Check that ECR v1 is enabled and the terminal is on its Home or ECR screen."}},
  };
  for (const auto& c : cases) {
    // A held port refuses a second command, so each further round also shows that the echo before
    // it released COM4.
    Probe echo("cimb_terminal_echo", Json{{"commPort", terminal_port}});
    start(echo);
    answered_ping(terminal_, c.command, c.status);
    EXPECT_EQ(echo.answer(), c.reply) << c.command << " " << c.status;
  }
}

TEST_F(TerminalCommands, SecondCommandOnAHeldPortGetsTheOpenMessage) {
  Probe sale("cimb_card_sale", sale_args("POS-5", 100));
  start(sale);
  auto ping = read_cimb_request(terminal_);  // the port is open and held now
  // The sale is still waiting for its PONG, so it holds the port while these calls run to their
  // answers.
  EXPECT_EQ(call("cimb_terminal_echo", Json{{"commPort", terminal_port}}),
            (InvokeReply{false, "Could not open CIMB terminal on COM4: the port is in use by another program"}));
  EXPECT_EQ(call("mbb_terminal_echo", Json{{"commPort", terminal_port}}),
            (InvokeReply{false, "Cannot open COM4: the port is in use by another program"}));
  // The sale and the query report a port that does not open as a result, where the echo rejects.
  auto query = call("cimb_query_result", sale_args("POS-5", 100));
  EXPECT_EQ(nlohmann::json::parse(query.text)["statusMessage"],
            "Could not open CIMB terminal on COM4: the port is in use by another program");
  // Ends the waiting sale. BUSY counts under PONG as it does under ERROR.
  terminal_.write(cimb_frame(cimb_reply("PONG", ping["request_id"], "BUSY")));
  EXPECT_EQ(nlohmann::json::parse(sale.answer().text)["statusMessage"], "CIMB terminal is busy");
}

TEST_F(TerminalCommands, ArgumentsAndValuesRefusedBeforeAnyPort) {
  struct Case {
    const char* command;
    Json args;
    InvokeReply reply;
  };
  // Arguments of the wrong type get the "invalid args" text from the entry; the other rows pass it
  // and are refused by the payment code. 1000000000000 has 13 digits, one more than the amount
  // field of the sale frame, and 25 letters are one more than its document field. The last row has
  // two faults and shows that the request ID is checked before the amount.
  const Case cases[] = {
      {"pbb_card_sale",
       Json{{"commPort", 70000}, {"amountCents", 1}, {"docNo", "A"}},
       {false, "invalid args `commPort` for command `pbb_card_sale`: invalid value: integer `70000`, expected u16"}},
      {"cimb_card_sale",
       Json{{"commPort", 4}, {"requestId", "r"}, {"amountCents", 1.5}},
       {false,
        "invalid args `amountCents` for command `cimb_card_sale`: invalid type: floating point `1.5`, expected u64"}},
      {"pbb_card_sale",
       Json{{"commPort", 0}, {"amountCents", 1}, {"docNo", "A"}},
       {false, "Set the PBB Terminal Comm Port in Payment Setting"}},
      {"mbb_card_sale",
       Json{{"commPort", 4}, {"amountCents", 0}, {"docNo", "A"}},
       {false, "Invalid terminal payment amount"}},
      {"mbb_ewallet_sale",
       Json{{"commPort", 4}, {"amountCents", 1000000000000ULL}, {"docNo", "A"}},
       {false, "Invalid terminal payment amount"}},
      {"mbb_card_sale",
       Json{{"commPort", 4}, {"amountCents", 1}, {"docNo", std::string(25, 'A')}},
       {false, "Document number must be 1-24 ASCII characters"}},
      {"mbb_card_sale",
       Json{{"commPort", 4}, {"amountCents", 1}, {"docNo", ""}},
       {false, "Document number must be 1-24 ASCII characters"}},
      {"mbb_card_sale",
       Json{{"commPort", 4}, {"amountCents", 1}, {"docNo", "A\tB"}},
       {false, "Document number must be 1-24 ASCII characters"}},
      {"mbb_card_sale",
       Json{{"commPort", 4}, {"amountCents", 1}, {"docNo", "caf\xc3\xa9"}},
       {false, "Document number must be 1-24 ASCII characters"}},
      {"mbb_terminal_echo", Json{{"commPort", 0}}, {false, "Set the MBB Terminal Comm Port in Payment Setting"}},
      {"cimb_card_sale",
       Json{{"commPort", 4}, {"requestId", "bad id"}, {"amountCents", 0}},
       {false, "Invalid CIMB request ID"}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.reply) << c.command << " " << c.args.dump();
  // COM4 has a terminal behind it, so a command that opened the port and wrote would be heard
  // here.
  EXPECT_EQ(terminal_.read(1, std::chrono::milliseconds(100)), "");  // the terminal heard nothing
}

// ---- the PBB and MBB terminals' side ------------------------------------

constexpr char enq = 0x05, ack = 0x06, nak = 0x15;

// Builds a 142-character sale reply. The card type is its last two characters, 'V' and `last`, so
// a test can change the LRC through `last` alone.
std::string card_reply_body(char last) {
  std::string body = "R200" + std::string("5123********1234   ") + "xxxx" + "00" + "AB1234" + "REF000000001" + "333333";
  // The fields before this take 53 characters, so 87 spaces bring the card type to offset 140.
  body += std::string(140 - body.size(), ' ') + "V" + last;
  return body;
}

TEST(PbbFrames, SaleBodyAndEchoFrame) {
  // The amount is zero-filled to 12 digits and the document number padded with spaces to 24, which
  // makes a body of 42 characters.
  EXPECT_EQ(pbb_sale_body("00", 1, "A"), "C20000000000000001A" + std::string(23, ' '));
  // 42 characters of body plus STX, ETX and LRC.
  EXPECT_EQ(pbb_frame(pbb_sale_body("CP", 1250, "CS-0001")).size(), 45u);
  // The LRC is the XOR of the body and ETX, without STX: 43^39^30^32^03 is 7B in hex.
  EXPECT_EQ(pbb_frame("C902"), std::string("\x02\x43\x39\x30\x32\x03\x7B", 7));
}

TEST_F(TerminalCommands, MbbSaleAnswersEnqNaksABadFrameAndRestartsOnStx) {
  Probe sale("mbb_card_sale", Json{{"commPort", terminal_port}, {"amountCents", 1250}, {"docNo", "CS-0001"}});
  start(sale);
  // The program opens with ENQ and holds the sale frame back until the terminal answers ACK.
  EXPECT_EQ(terminal_.read(1), std::string(1, enq));
  terminal_.write(std::string(1, ack));
  EXPECT_EQ(terminal_.read(45), pbb_frame(pbb_sale_body("CP", 1250, "CS-0001")));

  // This ENQ is optional for the terminal: other tests send the reply frame straight away.
  terminal_.write(std::string(1, enq));  // the terminal asks to send
  EXPECT_EQ(terminal_.read(1), std::string(1, ack));
  std::string damaged = pbb_frame(card_reply_body('I'));
  // The last byte is the LRC, so the body arrives whole and only the check fails.
  damaged.back() ^= 0x40;
  terminal_.write(damaged);
  // A NAK asks for the frame again; the sale goes on waiting instead of failing.
  EXPECT_EQ(terminal_.read(1), std::string(1, nak));
  // A frame begun and abandoned, an ENQ inside the frame as data: the
  // second STX starts the frame over.
  terminal_.write("\x02R200 half a frame\x05");
  terminal_.write(pbb_frame(card_reply_body('I')));
  EXPECT_EQ(terminal_.read(1), std::string(1, ack));
  // The card number fills 19 characters in the frame and is answered without its trailing spaces.
  EXPECT_EQ(sale.answer(), (InvokeReply{true, R"({"responseType":"R200","statusCode":"00","statusMessage":"",)"
                                              R"("refNo":"REF000000001","approvalCode":"AB1234","trace":"333333",)"
                                              R"("cardType":"VI","cardNo":"5123********1234"})"}));
}

// A reader that restarted on each 0x02, even after ETX, would take this LRC for the start of a new
// frame and never finish the reply.
TEST_F(TerminalCommands, ReplyWhoseLrcEqualsStxIsAccepted) {
  // Pick the body's last letter so that the LRC comes out as STX.
  std::string body;
  for (char last = 'A'; last <= 'Z' && body.empty(); ++last)
    if (pbb_frame(card_reply_body(last)).back() == 0x02) body = card_reply_body(last);
  // Guards the search: if a change to the reply's layout left no fitting letter, the test would
  // stop here.
  ASSERT_FALSE(body.empty());
  Probe sale("pbb_card_sale", Json{{"commPort", terminal_port}, {"amountCents", 5}, {"docNo", "X"}});
  start(sale);
  EXPECT_EQ(terminal_.read(1), std::string(1, enq));
  terminal_.write(std::string(1, ack));
  EXPECT_EQ(terminal_.read(45).size(), 45u);
  terminal_.write(pbb_frame(body));
  EXPECT_EQ(terminal_.read(1), std::string(1, ack));
  auto reply = sale.answer();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(nlohmann::json::parse(reply.text)["cardType"], body.substr(140, 2));
}

TEST_F(TerminalCommands, PbbSaleRefusedAtTheHandshake) {
  Probe sale("pbb_card_sale", Json{{"commPort", terminal_port}, {"amountCents", 1}, {"docNo", "A"}});
  start(sale);
  EXPECT_EQ(terminal_.read(1), std::string(1, enq));
  terminal_.write(std::string(1, nak));
  EXPECT_EQ(sale.answer(), (InvokeReply{false, "PBB terminal rejected the connection"}));
  // After a NAK the sale must not be sent.
  EXPECT_EQ(terminal_.read(1, std::chrono::milliseconds(200)), "");  // no sale frame

  // Runs on the same port, so the refused sale must have released it. This time the ENQ gets no
  // answer at all.
  Probe silent("mbb_ewallet_sale", Json{{"commPort", terminal_port}, {"amountCents", 1}, {"docNo", "A"}});
  start(silent);
  EXPECT_EQ(terminal_.read(1), std::string(1, enq));
  bench_.clock.advance_until(std::chrono::seconds(4), [&] { return silent.ready(); });
  EXPECT_EQ(silent.answer(), (InvokeReply{false, "MBB E-wallet terminal did not acknowledge the connection"}));
}

TEST_F(TerminalCommands, MbbSaleWithoutAReplyTimesOut) {
  Probe sale("mbb_card_sale", Json{{"commPort", terminal_port}, {"amountCents", 1}, {"docNo", "A"}});
  start(sale);
  EXPECT_EQ(terminal_.read(1), std::string(1, enq));
  terminal_.write(std::string(1, ack));
  // The sale frame must be read before the clock moves, so that the reply times out and not the
  // handshake. The terminal may have charged the card by then, hence the warning in the expected
  // text.
  EXPECT_EQ(terminal_.read(45).size(), 45u);
  bench_.clock.advance_until(std::chrono::seconds(301), [&] { return sale.ready(); });
  EXPECT_EQ(sale.answer(),
            (InvokeReply{false, "MBB Card response timed out. Check terminal or bank record before retrying."}));
}

// An unplugged terminal ends the wait for its reply at once, as an
// interrupted exchange, not as the 300 s silence of a terminal still at work.
TEST_F(TerminalCommands, TerminalUnpluggedDuringTheReplyInterruptsTheSale) {
  Probe sale("mbb_card_sale", Json{{"commPort", terminal_port}, {"amountCents", 1}, {"docNo", "A"}});
  start(sale);
  EXPECT_EQ(terminal_.read(1), std::string(1, enq));
  terminal_.write(std::string(1, ack));
  EXPECT_EQ(terminal_.read(45).size(), 45u);
  // Begins a frame without its ETX, so the program is in the middle of a reply when the line
  // drops.
  terminal_.write("\x02R200 the first bytes of a rep");
  terminal_.hang_up();
  const auto reply = sale.answer();  // the clock is never moved on
  EXPECT_FALSE(reply.ok);
  // Only the start is compared; what follows the colon is left open.
  EXPECT_TRUE(reply.text.starts_with("MBB Card response interrupted; check terminal before retrying: ")) << reply.text;
}

TEST_F(TerminalCommands, TerminalUnpluggedAtTheHandshakeFailsTheConnection) {
  Probe sale("pbb_card_sale", Json{{"commPort", terminal_port}, {"amountCents", 1}, {"docNo", "A"}});
  start(sale);
  EXPECT_EQ(terminal_.read(1), std::string(1, enq));
  terminal_.hang_up();
  const auto reply = sale.answer();
  EXPECT_FALSE(reply.ok);
  // No sale frame was sent yet, so this text carries no warning to check the terminal before
  // retrying.
  EXPECT_TRUE(reply.text.starts_with("PBB connection failed: ")) << reply.text;
}

TEST_F(TerminalCommands, MbbEcho) {
  struct Case {
    std::string reply_body;
    InvokeReply reply;
  };
  // A good reply is R902 and two status digits. "R9020" is one digit short and "R202000" has
  // another code.
  const Case cases[] = {
      {"R90200", {true, "null"}},
      {"R90205", {false, "MBB Terminal echo returned status 05"}},
      {"R9020", {false, "Invalid MBB Terminal echo response"}},
      {"R202000", {false, "Invalid MBB Terminal echo response"}},
  };
  for (const auto& c : cases) {
    Probe echo("mbb_terminal_echo", Json{{"commPort", terminal_port}});
    start(echo);
    EXPECT_EQ(terminal_.read(1), std::string(1, enq));
    terminal_.write(std::string(1, ack));
    EXPECT_EQ(terminal_.read(7), std::string("\x02\x43\x39\x30\x32\x03\x7B", 7));
    terminal_.write(pbb_frame(c.reply_body));
    // The ACK answers a well-formed frame; what the body says is judged separately, so the refused
    // replies get one too.
    EXPECT_EQ(terminal_.read(1), std::string(1, ack)) << c.reply_body;
    EXPECT_EQ(echo.answer(), c.reply) << c.reply_body;
  }
}

TEST_F(TerminalCommands, AvailablePortsListTheLinksInNumericOrder) {
  // The device prefix is dropped and the two COM3 entries become one; LPT1 and COM0 are left out.
  // As text COM12 would sort before COM2, as a number it comes last.
  EXPECT_EQ(comm_port_numbers({"COM12", "COM2", "\\\\.\\COM3", "COM3", "LPT1", "COM0"}),
            (std::vector<std::uint16_t>{2, 3, 12}));
  EXPECT_EQ(comm_port_numbers({}), std::vector<std::uint16_t>{});
  // Linked in descending order, so the expected order cannot come from the order of creation. Port
  // 4 is the fixture's own terminal.
  PlayedTerminal twelve(bench_.folder.path(), 12);
  PlayedTerminal two(bench_.folder.path(), 2);
  auto reply = call("available_comm_ports");
  ASSERT_TRUE(reply.ok) << reply.text;
  std::vector<std::uint16_t> listed = nlohmann::json::parse(reply.text);
  std::vector<std::uint16_t> linked;  // this machine's own UARTs may come first
  for (auto n : listed)
    if (n == 2 || n == 4 || n == 12) linked.push_back(n);
  EXPECT_EQ(linked, (std::vector<std::uint16_t>{2, 4, 12}));
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

}  // namespace
}  // namespace vontrel::payments
