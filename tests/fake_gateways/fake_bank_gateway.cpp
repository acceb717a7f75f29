/*
 * Answers HTTPS requests with one preset reply and records each with the signature that Python
 * computes for it. The verdict goes into the recorded call and does not change the reply, so a
 * test has to look at calls() to learn whether the proxy signed correctly. The mutex guards the
 * reply and the calls, which server handlers and the test share.
 */
#include "fake_bank_gateway.hpp"

#include <nlohmann/json.hpp>

#include "testing/files.hpp"
#include "testing/program_runner.hpp"

namespace vontrel::testing {
namespace {

constexpr const char* python_hmac =
    "import sys, json, hmac, hashlib\n"
    "d = json.load(sys.stdin)\n"
    "print(hmac.new(d['key'].encode(), d['message'].encode('utf-8'), hashlib.sha256).hexdigest())\n";

// The signature Python gives, or "" when it could not run.
std::string bank_python_hmac(const std::string& key, const std::string& message) {
  RunOptions options;
  // Passing key and message as JSON on stdin spares any quoting on the command line.
  options.input = nlohmann::json{{"key", key}, {"message", message}}.dump();
  auto outcome = run_program("/usr/bin/python3", {"-c", python_hmac}, options);
  if (!outcome || outcome->exit_code != 0) return {};
  std::string text = outcome->output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

FakeBankGateway::FakeBankGateway(std::string hmac_key)
    : key_(std::move(hmac_key)), server_([this](const FakeRequest& request) { return handle(request); }) {}

FakeReply FakeBankGateway::handle(const FakeRequest& request) {
  BankGatewayCall call;
  call.request = request;
  // The parts are joined without separators, in this order, and the lock is not yet held, so a
  // slow Python run does not block calls() or answer().
  call.expected_signature = bank_python_hmac(
      key_, request.method + request.target + request.header("x-timestamp") + request.header("x-nonce") + request.body);
  // An empty result means Python failed; without the first test it would match an empty
  // x-signature.
  call.signature_valid = !call.expected_signature.empty() && call.expected_signature == request.header("x-signature");
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return reply_;
}

void FakeBankGateway::answer(unsigned status, std::string content_type, std::string body, bool hang) {
  std::lock_guard lock(mutex_);
  reply_ = FakeReply{status, std::move(content_type), std::move(body), hang};
}

std::string FakeBankGateway::certificate() const { return read_text(server_.ca_file()); }

std::uint16_t FakeBankGateway::port() const { return server_.port(); }

std::vector<BankGatewayCall> FakeBankGateway::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace vontrel::testing
