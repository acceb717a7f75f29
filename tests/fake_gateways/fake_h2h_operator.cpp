/*
 * Receives signed JSON envelopes over TLS, rebuilds the text that should have been signed and lets
 * openssl verify the signature through files in a temporary folder. Each request is recorded with
 * its verdict, then gets the preset reply even when the signature is bad, so tests read the
 * verdict from calls(). The mutex guards the reply, the calls and the counter that names the
 * files.
 */
#include "fake_h2h_operator.hpp"

#include <nlohmann/json.hpp>

#include "shared/base64.hpp"
#include "testing/files.hpp"
#include "testing/program_runner.hpp"

namespace vontrel::testing {
namespace {

// Base64 with the URL alphabet and no padding: the bytes FB FF give "+/8=" and so "-_8".
std::string h2h_fake_base64url(const std::string& bytes) {
  std::string text = shared::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// Restores the padding up to a multiple of four, so "-_8" becomes "+/8=". Text that cannot be
// decoded gives an empty signature, which does not verify.
std::string h2h_fake_base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  return shared::base64_decode(text).value_or("");
}

// The signing text as the operator rebuilds it from the message's fields;
// numbers as their JSON text.
std::string h2h_fake_signing_text(const nlohmann::json& msg) {
  // A missing field throws, which handle turns into an invalid signature. A number goes through
  // the parser first, so 12.50 in the message is signed as 12.5.
  auto text = [&](const char* key) {
    const auto& v = msg.at(key);
    return v.is_string() ? v.get<std::string>() : v.dump();
  };
  return "01" + text("MsgType") + "PMT" + text("TxnTraceID") + text("ProductCode") + text("Amount") +
         text("MerchantID") + text("TerminalID") + text("RetTxnRef") + text("POSDateTime");
}

}  // namespace

FakeH2hOperator::FakeH2hOperator(std::string public_key_pem)
    : server_([this](const FakeRequest& request) { return handle(request); }) {
  public_key_path_ = (work_.path() / "public.pem").string();
  write_text(public_key_path_, public_key_pem);
}

FakeReply FakeH2hOperator::handle(const FakeRequest& request) {
  H2hOperatorCall call;
  call.request = request;
  unsigned check = 0;
  {
    std::lock_guard lock(mutex_);
    // A number of its own for each request keeps concurrent checks from overwriting each other's
    // files, and openssl can then run without the lock.
    check = checks_++;
  }
  try {
    const auto envelope = nlohmann::json::parse(request.body);
    // Stored before the signature is read, so a test can still see the text when the signature
    // member is missing.
    call.signing_text = h2h_fake_signing_text(envelope.at("msg"));
    const auto& signature = envelope.at("signature");
    const std::string input = h2h_fake_base64url(signature.at("parameter").get<std::string>()) + "." +
                              h2h_fake_base64url(call.signing_text);
    const auto input_path = work_.path() / ("input-" + std::to_string(check));
    const auto signature_path = work_.path() / ("signature-" + std::to_string(check));
    write_text(input_path, input);
    write_text(signature_path, h2h_fake_base64url_decode(signature.at("value").get<std::string>()));
    auto outcome = run_program("/usr/bin/openssl", {"dgst", "-sha256", "-verify", public_key_path_, "-signature",
                                                    signature_path.string(), input_path.string()});
    call.signature_valid = outcome && outcome->exit_code == 0 &&
                           outcome->output.find("Verified OK") != std::string::npos;
  } catch (const std::exception&) {
    call.signature_valid = false;
  }
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return reply_;
}

void FakeH2hOperator::answer(unsigned status, std::string content_type, std::string body, bool hang) {
  std::lock_guard lock(mutex_);
  reply_ = FakeReply{status, std::move(content_type), std::move(body), hang};
}

std::string FakeH2hOperator::url() const { return server_.base_url() + "/oglws/json"; }

const std::string& FakeH2hOperator::ca_file() const { return server_.ca_file(); }

std::uint16_t FakeH2hOperator::port() const { return server_.port(); }

std::vector<H2hOperatorCall> FakeH2hOperator::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace vontrel::testing
