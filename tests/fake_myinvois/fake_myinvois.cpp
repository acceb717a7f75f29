/*
 * Plays the server side of the conversation for a client under test. The TLS server hands each
 * request to answer(), which records it, then picks a handler by host and path. A handler checks
 * the wire format step by step; the first step that fails goes through refuse(), which notes the
 * problem and builds the error reply. A request that passes gets the reply the test has set, or
 * else a built-in one. The test's thread and the server share all this state under one mutex,
 * which answer() holds while a handler runs, so handlers must not lock it again.
 */
#include "fake_myinvois.hpp"

#include "form_fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <random>
#include <utility>

namespace vontrel::testing {
namespace {

// The nested braces make an object, not an array: json_error("not_found") gives
// {"error":"not_found"}.
std::string json_error(const char* code) { return nlohmann::json{{"error", code}}.dump(); }

// Random, so that a token of one fake never passes another.
std::string fresh_token() {
  std::random_device random;
  return "fake-access-token-" + std::to_string(random()) + std::to_string(random());
}

// taxpayer_answer compares the idType value with these by content and in this exact case, so
// "nric" is refused.
constexpr std::array id_types{"NRIC", "PASSPORT", "ARMY", "BRN"};

// One path segment as MyInvois reads it: unreserved characters and "%XX"
// only; anything else (a raw "/", "?", space...) means the client did not
// encode it.
std::optional<std::string> path_segment_decoded(std::string_view segment) {
  // Gives 0 to 15, or -1 for a character that is no hex digit, which the caller tests as a
  // negative value.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (c == '%') {
      // Both digits must lie inside the segment. In "a%2" the "%" is at 1 and 1 + 2 reaches the
      // size 3, so the escape is cut short and refused. In "%2F" the digits 2 and 15 give 2 * 16 +
      // 15 = 47, a "/" that belongs to the value and splits no path.
      if (i + 2 >= segment.size()) return std::nullopt;
      const int high = hex(segment[i + 1]);
      const int low = hex(segment[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      // Moves to the second digit; the loop's own step then goes past it.
      i += 2;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~') {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  // An empty segment counts as malformed as well, so callers that get a value have at least one
  // byte.
  if (out.empty()) return std::nullopt;
  return out;
}

// Strict standard Base64: the alphabet, "=" padding, no line breaks.
std::optional<std::string> base64_strict_decoded(const std::string& text) {
  // Four symbols carry three bytes, so a length that is no multiple of four cannot be whole
  // Base64. Empty text is refused too.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
    if (c == '=') {
      // Padding may stand in the last two places only: "QQ==" passes, while in "Q===" the first
      // "=" is at 1 and 1 + 2 is less than 4.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (!symbol || padding > 0) {
      return std::nullopt;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  // EVP_DecodeBlock would skip white space at the ends, so the scan above has to refuse it first.
  // It also counts padding as decoded zero bytes: "QQ==" returns 3, and taking off the 2 padding
  // characters leaves the one byte "A".
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Writes the high half of each byte first, 64 characters in all. submission_answer compares the
// result as plain text, so upper-case digits from a client do not match.
std::string sha256_lower_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// Checks names, count and order at once, which works because ordered_json keeps the members as
// they were sent. A failed parse yields a discarded value, which is no object, so callers need no
// separate test for it. Equal sizes are settled first, so the key iterator cannot run past the
// list.
bool json_keys_are(const nlohmann::ordered_json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  auto key = keys.begin();
  for (auto it = object.begin(); it != object.end(); ++it, ++key) {
    if (it.key() != *key) return false;
  }
  return true;
}

}  // namespace

// server_ is declared last and therefore built last: the token and the rest of the state that
// answer() uses exist before the server receives the callback. The seven hosts given to it are the
// same ones connect_to() maps, so a host added here belongs there too.
FakeMyInvois::FakeMyInvois()
    : token_(fresh_token()),
      server_([this](const FakeRequest& request) { return answer(request); },
              {myinvois_production_host, myinvois_sandbox_host, myinvois_portal_host, myinvois_portal_sandbox_host,
               taxpayer_portal_host, taxpayer_portal_sandbox_host, elsewhere_host}) {}

// The ids are joined as given and later compared with the undecoded path, so a test registers them
// exactly as they appear in the link. A second call for the same pair replaces the reply.
void FakeMyInvois::share_summary(std::string uuid, std::string long_id, FakeReply reply) {
  std::lock_guard lock(mutex_);
  share_summaries_[uuid + "/" + long_id] = std::move(reply);
}

// Host and target are joined with nothing between them, so the target needs its leading "/":
// "portal.myinvois.test" and "/a?b=1" make the key "portal.myinvois.test/a?b=1".
void FakeMyInvois::web_page(std::string host, std::string target, FakeReply reply) {
  std::lock_guard lock(mutex_);
  web_pages_[host + target] = std::move(reply);
}

// These have no effect while a token_reply() is set, because token_answer gives that reply before
// it compares credentials.
void FakeMyInvois::accept_credentials(std::string client_id, std::string client_secret) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
  client_secret_ = std::move(client_secret);
}

void FakeMyInvois::token_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  token_reply_ = std::move(reply);
}

void FakeMyInvois::taxpayer_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  taxpayer_reply_ = std::move(reply);
}

void FakeMyInvois::submission_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  submission_reply_ = std::move(reply);
}

// Keyed by the decoded uuid, unlike share summaries: raw_document_answer undoes the
// percent-encoding before the lookup.
void FakeMyInvois::raw_document(std::string uuid, FakeReply reply) {
  std::lock_guard lock(mutex_);
  raw_documents_[std::move(uuid)] = std::move(reply);
}

void FakeMyInvois::cancel_reply(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  cancel_reply_ = std::move(reply);
}

// Returns a copy made under the lock, so the test can walk it while the server goes on adding. The
// other readers of lists work the same way.
std::vector<MyInvoisSubmittedDocument> FakeMyInvois::submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

// Repeats count separately, and so do submissions answered with a scripted failure, since
// submission_answer stores the document before it chooses the reply. That lets a test tell one
// attempt from a retry.
std::size_t FakeMyInvois::submissions_for(const std::string& code_number) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      submitted_, [&](const MyInvoisSubmittedDocument& document) { return document.code_number == code_number; }));
}

const std::string& FakeMyInvois::ca_file() const { return server_.ca_file(); }

std::vector<std::string> FakeMyInvois::connect_to() const {
  const std::string target = ":443:127.0.0.1:" + std::to_string(server_.port());
  std::vector<std::string> entries;
  for (const char* host :
       {myinvois_production_host, myinvois_sandbox_host, myinvois_portal_host, myinvois_portal_sandbox_host,
        taxpayer_portal_host, taxpayer_portal_sandbox_host, elsewhere_host})
    entries.push_back(host + target);
  return entries;
}

std::vector<MyInvoisCall> FakeMyInvois::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Counts requests to the token path even when they are refused, because answer() adds one before
// it checks the method or the form.
std::size_t FakeMyInvois::token_requests() const {
  std::lock_guard lock(mutex_);
  return token_requests_;
}

std::vector<std::string> FakeMyInvois::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

// Expects mutex_ to be held already, as it is throughout answer(). std::mutex is not recursive, so
// locking here would hang.
FakeReply FakeMyInvois::refuse(std::string problem, unsigned status, std::string body) {
  problems_.push_back(std::move(problem));
  return FakeReply{status, "application/json", std::move(body), false};
}

FakeReply FakeMyInvois::answer(const FakeRequest& request) {
  MyInvoisCall call;
  call.host = request.header("Host");
  call.method = request.method;
  // Without a "?" the search gives npos, and substr(0, npos) then takes the whole target as the
  // path.
  const std::size_t question = request.target.find('?');
  call.path = request.target.substr(0, question);
  if (question != std::string::npos) call.query = request.target.substr(question + 1);
  call.authorization = request.header("Authorization");
  call.accept = request.header("Accept");
  call.user_agent = request.header("User-Agent");
  call.body = request.body;

  // Held until the handler returns, so requests are answered one at a time. The call is stored
  // before any check, so calls() shows refused requests too.
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  if (call.host != myinvois_production_host && call.host != myinvois_sandbox_host) return web_answer(request, call);
  if (call.path.starts_with("/admin/api/v1/public/documents/")) return share_summary_answer(call);
  if (call.path == "/connect/token") {
    ++token_requests_;
    // Looks at the position of "?" and not at call.query, so that even a bare "?" at the end of
    // the target is refused.
    if (call.method != "POST" || question != std::string::npos)
      return refuse("token request " + request.target + " by " + call.method, 405, json_error("invalid_request"));
    return token_answer(request);
  }
  if (call.path == "/api/v1.0/documentsubmissions") return submission_answer(request, call);
  // Must come before the shorter "/documents/" prefix below, which matches these paths as well and
  // would send cancellations to raw_document_answer.
  if (call.path.starts_with("/api/v1.0/documents/state/")) return cancel_answer(request, call);
  if (call.path.starts_with("/api/v1.0/documents/")) return raw_document_answer(call);
  // What is left goes here, and taxpayer_answer itself refuses paths it does not know.
  return taxpayer_answer(call);
}

// The public summary: GET without a token, path segments as in the share
// link.
FakeReply FakeMyInvois::share_summary_answer(const MyInvoisCall& call) {
  if (call.method != "GET" || !call.query.empty() || !call.body.empty())
    return refuse("share summary " + call.path + " by " + call.method, 405, json_error("method_not_allowed"));
  if (!call.authorization.empty()) return refuse("share summary sent a token", 400, json_error("invalid_request"));
  const std::string prefix = "/admin/api/v1/public/documents/";
  const std::string rest = call.path.substr(prefix.size());
  // In "ABC/share/XYZ" the mark is found at 3, so the uuid is the first 3 characters and the long
  // id starts at 3 + 7 = 10. A further "/" after that means extra segments and is refused.
  const std::size_t share = rest.find("/share/");
  if (share == std::string::npos || rest.find('/', share + 7) != std::string::npos)
    return refuse("share summary path " + call.path, 404, json_error("not_found"));
  auto found = share_summaries_.find(rest.substr(0, share) + "/" + rest.substr(share + 7));
  // A well-formed request for an unknown pair is no breach of the wire format, so it gets a plain
  // 404 and leaves problems() alone.
  if (found == share_summaries_.end()) return FakeReply{404, "application/json", json_error("not_found")};
  return found->second;
}

// A GET to elsewhere_host is answered like one to the other web hosts and adds no problem; a test
// finds it through the host in calls().
FakeReply FakeMyInvois::web_answer(const FakeRequest& request, const MyInvoisCall& call) {
  if (call.host != myinvois_portal_host && call.host != myinvois_portal_sandbox_host &&
      call.host != taxpayer_portal_host && call.host != taxpayer_portal_sandbox_host && call.host != elsewhere_host)
    return refuse("request for host " + call.host, 421, json_error("misdirected_request"));
  if (call.method != "GET") return refuse("web page by " + call.method, 405, "");
  // Looks up the full target, not call.path, so the same path with another query is another page.
  auto found = web_pages_.find(call.host + request.target);
  if (found == web_pages_.end()) return FakeReply{404, "text/html", "<html><body>Page not found</body></html>"};
  return found->second;
}

FakeReply FakeMyInvois::submission_answer(const FakeRequest& request, const MyInvoisCall& call) {
  if (call.method != "POST" || !call.query.empty())
    return refuse("submission " + request.target + " by " + call.method, 405, json_error("method_not_allowed"));
  if (call.authorization != "Bearer " + token_)
    return refuse("authorization " + call.authorization, 401, json_error("invalid_token"));
  // The value must match exactly: "application/json; charset=utf-8" is refused.
  if (request.header("Content-Type") != "application/json")
    return refuse("submission content type " + request.header("Content-Type"), 415, json_error("unsupported_media"));
  // With exceptions turned off, broken JSON gives a discarded value that json_keys_are rejects.
  // That check must stay ahead of the lookups by name: on a const value, operator[] needs the key
  // to exist.
  const auto body = nlohmann::ordered_json::parse(call.body, nullptr, false);
  if (!json_keys_are(body, {"documents"}) || !body["documents"].is_array() || body["documents"].size() != 1)
    return refuse("submission body " + call.body.substr(0, 200), 400, json_error("BadStructure"));
  const auto& entry = body["documents"][0];
  if (!json_keys_are(entry, {"format", "document", "documentHash", "codeNumber"}) || entry["format"] != "XML" ||
      !entry["document"].is_string() || !entry["documentHash"].is_string() || !entry["codeNumber"].is_string() ||
      entry["codeNumber"].get_ref<const std::string&>().empty())
    return refuse("submission document members", 400, json_error("BadStructure"));
  auto document = base64_strict_decoded(entry["document"].get<std::string>());
  if (!document) return refuse("document is not strict Base64", 400, json_error("BadStructure"));
  // The hash covers the decoded bytes, not the Base64 text that carries them.
  if (entry["documentHash"] != sha256_lower_hex(*document))
    return refuse("documentHash is not the SHA-256 of the document", 400, json_error("IncorrectHash"));

  // The uuid is numbered before the document is added and the submissionUid below after it, so
  // both agree: the third submission gets FAKEUUID3 and FAKESUBMISSION3.
  MyInvoisSubmittedDocument kept{entry["codeNumber"].get<std::string>(), std::move(*document),
                                 "FAKEUUID" + std::to_string(submitted_.size() + 1)};
  submitted_.push_back(kept);
  if (submission_reply_) return *submission_reply_;
  const nlohmann::ordered_json accepted = {
      {"submissionUid", "FAKESUBMISSION" + std::to_string(submitted_.size())},
      {"acceptedDocuments", {{{"uuid", kept.uuid}, {"invoiceCodeNumber", kept.code_number}}}},
      {"rejectedDocuments", nlohmann::ordered_json::array()}};
  return FakeReply{202, "application/json", accepted.dump(), false};
}

FakeReply FakeMyInvois::raw_document_answer(const MyInvoisCall& call) {
  constexpr std::string_view prefix = "/api/v1.0/documents/";
  constexpr std::string_view suffix = "/raw";
  if (call.method != "GET") return refuse(call.method + " " + call.path, 405, json_error("method_not_allowed"));
  // The size test keeps prefix and suffix from sharing a "/". "/api/v1.0/documents/raw" has 23
  // characters and passes both text tests, yet 20 + 4 are needed before a uuid even starts;
  // without the test the length below would wrap around.
  if (!call.path.ends_with(suffix) || call.path.size() <= prefix.size() + suffix.size())
    return refuse("path " + call.path, 404, json_error("not_found"));
  // A raw "/" inside the segment fails the decoding, so "a/b/raw" is refused and not read as a
  // uuid.
  auto uuid = path_segment_decoded(
      std::string_view(call.path).substr(prefix.size(), call.path.size() - prefix.size() - suffix.size()));
  if (!uuid) return refuse("uuid segment of " + call.path, 404, json_error("not_found"));
  if (!call.body.empty() || !call.query.empty())
    return refuse("raw document GET with a body or query", 400, json_error("invalid_request"));
  if (call.authorization != "Bearer " + token_)
    return refuse("authorization " + call.authorization, 401, json_error("invalid_token"));
  if (call.accept != "application/json") return refuse("accept " + call.accept, 406, json_error("not_acceptable"));
  const auto known = raw_documents_.find(*uuid);
  if (known == raw_documents_.end()) return FakeReply{404, "application/json", json_error("NotFound"), false};
  return known->second;
}

FakeReply FakeMyInvois::cancel_answer(const FakeRequest& request, const MyInvoisCall& call) {
  constexpr std::string_view prefix = "/api/v1.0/documents/state/";
  constexpr std::string_view suffix = "/state";
  if (call.method != "PUT") return refuse(call.method + " " + call.path, 405, json_error("method_not_allowed"));
  if (!call.path.ends_with(suffix) || call.path.size() <= prefix.size() + suffix.size())
    return refuse("path " + call.path, 404, json_error("not_found"));
  // For ".../state/U1/state" the path has 34 characters; less 26 for the prefix and 6 for the
  // suffix, 2 remain for "U1".
  auto uuid = path_segment_decoded(
      std::string_view(call.path).substr(prefix.size(), call.path.size() - prefix.size() - suffix.size()));
  if (!uuid) return refuse("uuid segment of " + call.path, 404, json_error("not_found"));
  if (call.authorization != "Bearer " + token_)
    return refuse("authorization " + call.authorization, 401, json_error("invalid_token"));
  if (request.header("Content-Type") != "application/json")
    return refuse("cancel content type " + request.header("Content-Type"), 415, json_error("unsupported_media"));
  const auto body = nlohmann::ordered_json::parse(call.body, nullptr, false);
  // The request must say "cancelled" in lower case, while the usual reply says "Cancelled".
  if (!json_keys_are(body, {"status", "reason"}) || body["status"] != "cancelled" || !body["reason"].is_string() ||
      body["reason"].get_ref<const std::string&>().empty())
    return refuse("cancel body " + call.body, 400, json_error("BadArgument"));
  // Nothing is stored about the cancellation, and the uuid need not belong to an earlier
  // submission or a registered raw document.
  if (cancel_reply_) return *cancel_reply_;
  const nlohmann::ordered_json done = {{"uuid", *uuid}, {"status", "Cancelled"}};
  return FakeReply{200, "application/json", done.dump(), false};
}

FakeReply FakeMyInvois::token_answer(const FakeRequest& request) {
  if (request.header("Content-Type") != "application/x-www-form-urlencoded")
    return refuse("token request content type " + request.header("Content-Type"), 400, json_error("invalid_request"));
  auto fields = form_fields(request.body);
  // The checks and comparisons below pick fields by position, 0 for client_id up to 3 for scope,
  // so they depend on this test of names and order.
  if (!fields || !form_field_names_are(*fields, {"client_id", "client_secret", "grant_type", "scope"}))
    return refuse("token request form " + request.body, 400, json_error("invalid_request"));
  if ((*fields)[2].value != "client_credentials")
    return refuse("grant type " + (*fields)[2].value, 400, json_error("unsupported_grant_type"));
  if ((*fields)[3].value != "InvoicingAPI")
    return refuse("scope " + (*fields)[3].value, 400, json_error("invalid_scope"));
  // Stands before the credential check, so a scripted reply also answers wrong credentials.
  if (token_reply_) return *token_reply_;
  // Wrong credentials in a well-formed request are an ordinary outcome and are not noted in
  // problems().
  if ((*fields)[0].value != client_id_ || (*fields)[1].value != client_secret_)
    return FakeReply{400, "application/json", json_error("invalid_client"), false};
  const nlohmann::json granted = {
      {"access_token", token_}, {"token_type", "Bearer"}, {"expires_in", 3600}, {"scope", "InvoicingAPI"}};
  return FakeReply{200, "application/json", granted.dump(), false};
}

FakeReply FakeMyInvois::taxpayer_answer(const MyInvoisCall& call) {
  constexpr std::string_view validate_path = "/api/v1.0/taxpayer/validate/";
  constexpr std::string_view search_path = "/api/v1.0/taxpayer/search/tin";
  constexpr std::string_view qr_path = "/api/v1.0/taxpayers/qrcodeinfo/";
  if (call.method != "GET") return refuse(call.method + " " + call.path, 405, json_error("method_not_allowed"));
  if (!call.body.empty()) return refuse("GET with a body", 400, json_error("invalid_request"));
  if (call.authorization != "Bearer " + token_)
    return refuse("authorization " + call.authorization, 401, json_error("invalid_token"));
  if (call.accept != "application/json") return refuse("accept " + call.accept, 406, json_error("not_acceptable"));

  // Something must follow the prefix, but what follows is neither decoded nor compared with a
  // known number.
  const bool validate = call.path.starts_with(validate_path) && call.path.size() > validate_path.size();
  const bool search = call.path == search_path;
  const bool qr = call.path.starts_with(qr_path) && call.path.size() > qr_path.size();
  if (!validate && !search && !qr) return refuse("path " + call.path, 404, json_error("not_found"));
  if (qr && !call.query.empty())
    return refuse("QR lookup with query " + call.query, 400, json_error("invalid_request"));
  // The QR lookup carries its value in the path; the other two need idType and idValue, in that
  // order, and a value that is not empty.
  if (!qr) {
    auto query = form_fields(call.query);
    if (!query || !form_field_names_are(*query, {"idType", "idValue"}) ||
        std::ranges::find(id_types, (*query)[0].value) == id_types.end() || (*query)[1].value.empty())
      return refuse("taxpayer query " + call.query, 400, json_error("invalid_request"));
  }
  // One scripted reply serves all three endpoints, but only after the request has passed the
  // checks above.
  if (taxpayer_reply_) return *taxpayer_reply_;
  // Success is the status alone here; the body is empty.
  if (validate) return FakeReply{200, "application/json", "", false};
  if (search) return FakeReply{200, "application/json", R"({"tin":"C2584563200"})", false};
  const nlohmann::ordered_json taxpayer = {{"tin", "C2584563200"},
                                           {"name", "KEDAI RUNCIT CONTOH SDN. BHD."},
                                           {"idType", "BRN"},
                                           {"idNumber", "201901234567"}};
  return FakeReply{200, "application/json", taxpayer.dump(), false};
}

}  // namespace vontrel::testing
