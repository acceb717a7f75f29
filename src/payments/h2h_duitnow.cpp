/*
 * Turns a payment or query request into a signed JSON message, posts it over HTTPS and wraps what
 * comes back. Reading the fields also checks and signs them, so a missing field or unusable key
 * ends in a 400 before anything is sent. The envelope is then built from those same fields, the
 * URL is chosen, and the send step tells a client that could not be built (500) from a failed call
 * (502). The signature covers text made from the amount, trace number and date, so the message
 * must carry the values that were signed.
 */
#include "payments/h2h_duitnow.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "http_api/http_client.hpp"
#include "http_api/url_parts.hpp"
#include "payments/gateway_reply.hpp"
#include "shared/base64.hpp"
#include "shared/case_mapping.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

namespace vontrel::payments {
namespace {

// The highest trace number. A remainder by it runs from 0 to 999998, and adding 1 gives 1 to
// 999999.
constexpr std::uint64_t h2h_trace_modulus = 999'999;

std::string h2h_trimmed(const std::optional<std::string>& text) {
  return text ? std::string(shared::trim(*text)) : std::string();
}

// Never asks for a pass phrase: an encrypted key is simply unusable here.
int h2h_no_pass_phrase(char*, int, int, void*) { return -1; }

// The key of one PEM text whose block carries `label`, or null.
H2hPrivateKey h2h_key_with_label(const std::string& pem, std::string_view label) {
  // OpenSSL's reader takes several kinds of key block, so the label is checked first. The search
  // includes the dashes, so "PRIVATE KEY" matches neither an "RSA PRIVATE KEY" nor an "ENCRYPTED
  // PRIVATE KEY" header.
  if (pem.find(fmt::format("-----BEGIN {}-----", label)) == std::string::npos) return nullptr;
  // The BIO reads the string's own memory without a copy, so the text must stay alive and
  // unchanged until the key is read.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return nullptr;
  H2hPrivateKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, h2h_no_pass_phrase, nullptr));
  // RS256 needs an RSA key; a readable key of another type, such as EC, is dropped and counts as
  // not found.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

}  // namespace

void H2hKeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

Result<std::string> h2h_amount_text(double amount) {
  // NaN is not less than or equal to zero, so only the finite check stops it.
  if (!std::isfinite(amount) || amount <= 0) return fail("H2H DuitNow amount must be greater than zero.");
  const double cents = std::round(amount * 100.0);
  // Two decimals are always written, so the cutting of zeros stops at the point at the latest: 100
  // goes from "100.00" to "100." to "100" and keeps its own zeros.
  std::string text = fmt::format("{:.2f}", cents / 100.0);
  while (text.ends_with('0')) text.pop_back();
  while (text.ends_with('.')) text.pop_back();
  return text;
}

// Builds the JSON number from the rounded text, not from the raw amount, so that message and
// signature agree: 12.499 is signed as "12.5" and sent as 12.5. The raw amount is only the
// fallback for a text that can't be parsed.
Json h2h_amount_value(std::string_view amount_text, double amount) {
  const std::string text(amount_text);
  if (text.find('.') == std::string::npos) {
    std::uint64_t whole = 0;
    bool digits = !text.empty();
    for (char c : text) {
      // The bound leaves room for one more digit: up to it, whole * 10 + 9 still fits 64 bits. A
      // longer number leaves the loop and is parsed as a double instead.
      if (c < '0' || c > '9' || whole > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) return whole;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The end pointer must reach the end of the text, otherwise only a leading part was a number.
  if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(value)) return value;
  return amount;
}

std::uint64_t h2h_trace_id_from(std::optional<std::uint64_t> given, std::uint64_t count, std::uint64_t epoch_ms) {
  if (given && *given >= 1 && *given <= h2h_trace_modulus) return *given;
  return (count + epoch_ms) % h2h_trace_modulus + 1;
}

std::uint64_t h2h_trace_id(std::optional<std::uint64_t> given, GatewayState& state) {
  // Checked here as well as in the function below, so that a usable given number returns before a
  // count is taken from the state.
  if (given && *given >= 1 && *given <= h2h_trace_modulus) return *given;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 counts as 0; cast directly, a negative value would become a huge
  // unsigned one.
  return h2h_trace_id_from(std::nullopt, state.next_trace_count(), ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

// A given text that isn't blank is used unchanged, outer spaces included. Otherwise the local time
// is written as 14 digits, as in 20250305101500.
std::string h2h_pos_date_time(const std::optional<std::string>& given) {
  if (given && !shared::trim(*given).empty()) return *given;
  return fmt::format("{:%Y%m%d%H%M%S}", fmt::localtime(std::time(nullptr)));
}

std::chrono::milliseconds h2h_timeout(std::optional<std::uint64_t> requested) {
  if (!requested) return std::chrono::milliseconds(30'000);
  // Clamping comes before the cast, so even the largest request fits the signed type: 10 becomes
  // 1000 and 500000 becomes 120000.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp<std::uint64_t>(*requested, 1'000, 120'000)));
}

std::string base64url_encode(std::string_view bytes) {
  std::string text = shared::base64_encode(bytes);
  while (text.ends_with('=')) text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<H2hPrivateKey> h2h_private_key_from_pem(std::string_view pem) {
  std::string repaired;
  repaired.reserve(pem.size());
  for (std::size_t n = 0; n < pem.size(); ++n) {
    // A key that passed through JSON or a settings field may hold a backslash and an "n" where a
    // line break belongs, and PEM can't be read without its line breaks. The length test keeps a
    // backslash at the very end from reading past the text.
    if (pem[n] == '\\' && n + 1 < pem.size() && pem[n + 1] == 'n') {
      repaired += '\n';
      ++n;
    } else {
      repaired += pem[n];
    }
  }
  if (auto key = h2h_key_with_label(repaired, "PRIVATE KEY")) return key;
  if (auto key = h2h_key_with_label(repaired, "RSA PRIVATE KEY")) return key;
  return fail(h2h_key_error);
}

// Returns only the signature part of a JWT. The header and the payload are signed but not
// returned, so the receiver has to rebuild them from the message.
Result<std::string> h2h_sign_rs256(std::string_view pem, std::string_view signing_text) {
  auto key = h2h_private_key_from_pem(pem);
  if (!key) return std::unexpected(key.error());
  const std::string input = base64url_encode(h2h_jose_header) + "." + base64url_encode(signing_text);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  // The first signing call has no buffer and only asks for the largest signature length.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1)
    return fail(h2h_key_error);
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1)
    return fail(h2h_key_error);
  // The second call sets the length to the bytes it wrote, so that length is used and not the
  // vector's size.
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

bool h2h_https_url(std::string_view url) {
  auto parsed = http_api::Url::parse(std::string(url));
  if (!parsed) return false;
  auto scheme = parsed->part(http_api::UrlPart::scheme);
  auto host = parsed->part(http_api::UrlPart::host);
  return scheme && shared::to_lower(*scheme) == "https" && host && !host->empty();
}

namespace {

// The request's fields as the message carries them, checked and signed.
struct H2hFields {
  std::string message_type;  // "Sale" or "Query"
  bool query = false;
  std::string merchant;
  std::string terminal;
  std::string product;
  std::string reference;
  // Required for a query and sent only there; a sale may leave it empty.
  std::string original_reference;
  Json amount_value;
  std::uint64_t trace = 0;
  std::string pos_date_time;
  std::string operator_id;
  std::string signature;
};

// A failure is the text of a 400 answer.
Result<H2hFields> h2h_fields_read(const records::H2hDuitNowRequest& request, GatewayState& state) {
  H2hFields fields;
  const std::string operation = shared::to_lower(shared::trim(request.operation));
  if (operation == "asynchronous-payment") {
    fields.message_type = "Sale";
  } else if (operation == "query") {
    fields.message_type = "Query";
  } else {
    return fail("Only GHL asynchronous payment and its required status query are supported.");
  }
  fields.query = fields.message_type == "Query";

  fields.merchant = shared::trim(request.merchantId);
  fields.terminal = shared::trim(request.terminalId);
  fields.product = shared::trim(request.productCode);
  fields.reference = shared::trim(request.retTxnRef);
  // The values are already trimmed, so a field of spaces alone counts as missing.
  if (fields.merchant.empty() || fields.terminal.empty() || fields.product.empty() || fields.reference.empty())
    return fail("Merchant ID, Terminal ID, Product Code and transaction reference are required.");

  fields.original_reference = h2h_trimmed(request.orgTxnRef);
  if (fields.query && fields.original_reference.empty())
    return fail("Original transaction reference is required for an H2H DuitNow query.");

  auto amount_text = h2h_amount_text(request.amount);
  if (!amount_text) return std::unexpected(amount_text.error());
  fields.amount_value = h2h_amount_value(*amount_text, request.amount);

  // Taken after the checks above, so a request they refuse uses up no trace count.
  fields.trace = h2h_trace_id(request.txnTraceId, state);
  fields.pos_date_time = h2h_pos_date_time(request.posDateTime);
  fields.operator_id = h2h_trimmed(request.operatorId);
  if (fields.operator_id.empty()) fields.operator_id = "SALE";

  // The order is fixed and nothing separates the parts. A sale with trace 42, product P1, amount
  // 12.5, merchant M1, terminal T1, reference R1 and date 20250305101500 signs
  // "01SalePMT42P112.5M1T1R120250305101500". The operator and the original reference are not
  // covered by the signature.
  const std::string signing_text = fmt::format("01{}PMT{}{}{}{}{}{}{}", fields.message_type, fields.trace,
                                               fields.product, *amount_text, fields.merchant, fields.terminal,
                                               fields.reference, fields.pos_date_time);
  auto signature = h2h_sign_rs256(request.privateKey, signing_text);
  if (!signature) return std::unexpected(signature.error());
  fields.signature = std::move(*signature);
  return fields;
}

// The signed message in its envelope, as sent.
Json h2h_envelope(const H2hFields& fields) {
  Json message = Json::object();
  message["MsgType"] = fields.message_type;
  message["TxnType"] = "PMT";
  message["Amount"] = fields.amount_value;
  message["MerchantID"] = fields.merchant;
  message["OperatorID"] = fields.operator_id;
  message["RetTxnRef"] = fields.reference;
  message["TerminalID"] = fields.terminal;
  message["ProductCode"] = fields.product;
  message["POSDateTime"] = fields.pos_date_time;
  message["TxnTraceID"] = fields.trace;
  if (fields.query) message["OrgTxnRef"] = fields.original_reference;

  Json envelope = Json::object();
  envelope["security"] = 0;
  envelope["version"] = 1;
  envelope["msg"] = std::move(message);
  Json signature_part = Json::object();
  signature_part["type"] = "JWT";
  signature_part["value"] = fields.signature;
  // The same header text that was signed; a different one here would not match the signature.
  signature_part["parameter"] = std::string(h2h_jose_header);
  envelope["signature"] = std::move(signature_part);
  return envelope;
}

// The request's URL, else the default endpoint of the configured host;
// empty when neither is a valid HTTPS URL.
std::string h2h_call_url(const records::H2hDuitNowRequest& request, const GatewaySettings& settings) {
  std::string url = h2h_trimmed(request.apiUrl);
  // Without a configured host the default endpoint names none (and the URL
  // parser would read "https:///oglws/json" as the host "oglws").
  if (url.empty() && !settings.h2h_default_host.empty())
    url = fmt::format("https://{}{}", settings.h2h_default_host, h2h_endpoint_path);
  // The default URL is checked like a given one, since a configured host may also form an invalid
  // URL.
  if (url.empty() || !h2h_https_url(url)) return {};
  return url;
}

// The envelope posted; the answer carries the server's status, its body and
// the envelope sent.
http_api::Response h2h_send(Json envelope, const std::string& url, const records::H2hDuitNowRequest& request,
                            const GatewaySettings& settings) {
  http_api::ClientRequest call;
  call.method = "POST";
  call.url = url;
  call.timeout = h2h_timeout(request.timeout);
  call.ca_file = settings.h2h_ca_file;
  call.headers.add("Accept", "application/json");
  call.headers.add("Content-Type", "application/json");
  // The body is written before the envelope is moved into the answer below; after the move it
  // would no longer hold the message.
  call.body = shared::to_compact_json(envelope);

  auto reply = http_api::http_send_collect_status(
      call, gateway_answer_limit);  // a lost body still counts as the answer, empty
  if (!reply) {
    // Without a built client no request went out, which is a local failure; otherwise the call to
    // the server failed.
    if (!reply.error().client_built) return gateway_error_reply(500, reply.error().text);
    return gateway_error_reply(502, fmt::format("H2H server request failed: {}", reply.error().text));
  }
  Json answer = Json::object();
  answer["statusCode"] = reply->status;
  answer["body"] = gateway_body_value(reply->text);
  answer["request"] = std::move(envelope);
  // The outer status is 200 whenever the server answered, even with an error; its own status is in
  // statusCode.
  return http_api::json_response(200, answer);
}

}  // namespace

http_api::Response h2h_duitnow_call(const records::H2hDuitNowRequest& request, const GatewaySettings& settings,
                                    GatewayState& state) {
  auto fields = h2h_fields_read(request, state);
  // Fields and key come before the URL, so a request wrong in both gets the field's message.
  if (!fields) return gateway_error_reply(400, fields.error().message);
  Json envelope = h2h_envelope(*fields);
  const std::string url = h2h_call_url(request, settings);
  if (url.empty()) return gateway_error_reply(400, "H2H API URL must be a valid HTTPS URL.");
  return h2h_send(std::move(envelope), url, request, settings);
}

}  // namespace vontrel::payments
