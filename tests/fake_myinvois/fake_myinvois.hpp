#pragma once
// MyInvois on loopback for tests: the access token endpoint, the three
// taxpayer GETs, the document submission, the raw document GET and the
// document state change, over the fake TLS server and its test CA. Both API hosts
// below are names on its certificate, so a client keeps "https://{host}" as
// its base and reaches the fake through connect_to(). Every request is
// checked against the wire format: the token request's form fields and
// their order, the Bearer and Accept headers, the paths and the query. A
// request that strays is refused as MyInvois would and noted in problems().
// A submission is taken apart: its document must be strict Base64 whose
// SHA-256 is the documentHash, and the decoded bytes are kept for the test.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_tls_server.hpp"

namespace vontrel::testing {

inline constexpr const char* myinvois_production_host = "api.myinvois.test";
inline constexpr const char* myinvois_sandbox_host = "preprod-api.myinvois.test";
// The web hosts whose pages the document viewer reads: the MyInvois portal
// and the taxpayer portal, production and sandbox, and one host outside
// the settings that no request may reach.
inline constexpr const char* myinvois_portal_host = "portal.myinvois.test";
inline constexpr const char* myinvois_portal_sandbox_host = "preprod-portal.myinvois.test";
inline constexpr const char* taxpayer_portal_host = "mytax.myinvois.test";
inline constexpr const char* taxpayer_portal_sandbox_host = "preprod-mytax.myinvois.test";
inline constexpr const char* elsewhere_host = "elsewhere.test";

// One request as the fake saw it.
struct MyInvoisCall {
  std::string host;  // the Host header
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::string authorization;
  std::string accept;
  std::string user_agent;
  std::string body;
};

// One document as a submission carried it, decoded.
struct MyInvoisSubmittedDocument {
  std::string code_number;
  std::string document;  // the decoded bytes
  std::string uuid;      // the uuid the usual acceptance gives it
};

class FakeMyInvois {
 public:
  FakeMyInvois();

  // The credentials the token endpoint accepts (compared as decoded from the
  // form); any others are refused with 400 {"error":"invalid_client"}.
  void accept_credentials(std::string client_id, std::string client_secret);
  // The access token it issues for accepted credentials.
  const std::string& issued_token() const { return token_; }
  // Answers every well-formed token request with this instead (none: as
  // usual again).
  void token_reply(std::optional<FakeReply> reply);
  // Answers every well-formed, authorised taxpayer GET with this instead of
  // the usual success of its endpoint (none: as usual again).
  void taxpayer_reply(std::optional<FakeReply> reply);

  // Answers every well-formed, authorised submission with this instead of
  // the usual 202 acceptance (none: as usual again).
  void submission_reply(std::optional<FakeReply> reply);
  // The raw document GET of this uuid answers this; unknown uuids 404.
  void raw_document(std::string uuid, FakeReply reply);
  // Answers every well-formed, authorised cancellation with this instead of
  // the usual 200 (none: as usual again).
  void cancel_reply(std::optional<FakeReply> reply);

  // The public summary GET of a share link answers this; unknown pairs 404.
  void share_summary(std::string uuid, std::string long_id, FakeReply reply);
  // A web host's page (any of the web hosts above) at this target (path
  // and query as sent) answers this; unknown ones 404 with an HTML body.
  void web_page(std::string host, std::string target, FakeReply reply);

  // Every well-formed submission's document, in order of arrival.
  std::vector<MyInvoisSubmittedDocument> submitted() const;
  // How many well-formed submissions carried this codeNumber.
  std::size_t submissions_for(const std::string& code_number) const;

  const std::string& ca_file() const;
  // Both API hosts and the web hosts on port 443, mapped to the fake's
  // loopback port.
  std::vector<std::string> connect_to() const;

  std::vector<MyInvoisCall> calls() const;
  std::size_t token_requests() const;
  // How requests strayed from the wire format; empty when none did.
  std::vector<std::string> problems() const;

 private:
  FakeReply answer(const FakeRequest& request);
  FakeReply token_answer(const FakeRequest& request);
  FakeReply taxpayer_answer(const MyInvoisCall& call);
  FakeReply submission_answer(const FakeRequest& request, const MyInvoisCall& call);
  FakeReply raw_document_answer(const MyInvoisCall& call);
  FakeReply cancel_answer(const FakeRequest& request, const MyInvoisCall& call);
  FakeReply share_summary_answer(const MyInvoisCall& call);
  FakeReply web_answer(const FakeRequest& request, const MyInvoisCall& call);
  FakeReply refuse(std::string problem, unsigned status, std::string body);

  mutable std::mutex mutex_;
  std::string client_id_;
  std::string client_secret_;
  std::string token_;
  std::optional<FakeReply> token_reply_;
  std::optional<FakeReply> taxpayer_reply_;
  std::optional<FakeReply> submission_reply_;
  std::optional<FakeReply> cancel_reply_;
  std::map<std::string, FakeReply> raw_documents_;
  std::map<std::string, FakeReply> share_summaries_;  // "uuid/long id"
  std::map<std::string, FakeReply> web_pages_;        // "host" + target
  std::vector<MyInvoisSubmittedDocument> submitted_;
  std::vector<MyInvoisCall> calls_;
  std::vector<std::string> problems_;
  std::size_t token_requests_ = 0;
  FakeTlsServer server_;  // last: stops before the state above goes
};

}  // namespace vontrel::testing
