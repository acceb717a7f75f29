/*
 * Answers two requests about H2H keys: making a new RSA key with its certificate request, and
 * importing a key from a PEM file. Both start with a dialog, and a null dialog pointer or no
 * choice gives the cancelled reply. Generation then runs in one line: folder, key, key PEM,
 * subject, signed request, saving, reply. It answers 400 for a refused folder or subject and 500
 * when OpenSSL or the saving fails. The import hands the chosen path to a separate function that
 * makes the checks without needing a dialog, and its refusals are answered with 400.
 */
#include "payments/h2h_key_tools.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "payments/gateway_reply.hpp"
#include "payments/h2h_duitnow.hpp"
#include "payments/h2h_key_files.hpp"
#include "payments/h2h_key_subject.hpp"
#include "platform/core/files.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"

namespace vontrel::payments {
namespace fs = std::filesystem;
namespace {

using H2hBio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using H2hName = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;
using H2hRequest = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;

// OpenSSL's text of its latest error, or `otherwise`; the queue is cleared.
std::string h2h_openssl_error(const char* otherwise) {
  // ERR_get_error takes the oldest entry of this thread's queue. The entries behind it are
  // dropped, so they cannot turn up in the message of a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return otherwise;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The pointer from BIO_get_mem_data leads into the BIO's own buffer, which has no terminating NUL
// and goes away with the BIO. The text is therefore copied by length; zero or a negative length
// gives an empty string.
std::string h2h_bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// JSON text must be UTF-8 while a native path may hold other bytes, so such a path is altered
// here. The result is for display and need not lead back to the same file.
Json h2h_path_text(const fs::path& path) { return shared::utf8_lossy(path.native()); }

// JSON null for a path without a last part: "/keys/" gives null, "/keys/a.pem" gives "a.pem".
Json h2h_last_component(const fs::path& path) {
  if (!path.has_filename()) return nullptr;
  return shared::utf8_lossy(path.filename().native());
}

// A cancelled dialog counts as success (200, ok true), so a caller has to look at "cancelled"
// before it expects a key in the body.
http_api::Response h2h_cancelled() {
  Json body = Json::object();
  body["ok"] = true;
  body["cancelled"] = true;
  return http_api::json_response(200, body);
}

// The subject's RDNs in order, one attribute each; the e-mail address as the
// IA5String of its DER hex.
Result<H2hName> h2h_subject_name(const H2hSubject& subject) {
  H2hName name(X509_NAME_new(), X509_NAME_free);
  if (!name) return fail(h2h_openssl_error("out of memory"));
  // The table's order is the order of the RDNs in the request. It holds pointers to the subject's
  // strings, which outlive it.
  const std::pair<const char*, const std::string*> entries[] = {
      {"C", &subject.country},
      {"ST", &subject.state},
      {"L", &subject.city},
      {"O", &subject.organization},
      {"OU", &subject.organizational_unit},
      {"CN", &subject.common_name},
  };
  for (const auto& [field, value] : entries) {
    // Position -1 appends and set 0 opens a new RDN, which gives one attribute for each RDN. With
    // MBSTRING_UTF8 OpenSSL picks the string type and applies the attribute's length limits: a
    // country "MY" passes, "MYS" is refused.
    if (X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value->data()),
                                   static_cast<int>(value->size()), -1, 0) != 1)
      return fail(h2h_openssl_error("the attribute value is not accepted"));
  }
  // The type is given outright here, so the bytes are stored under it without the conversion that
  // MBSTRING_UTF8 asks for above.
  if (X509_NAME_add_entry_by_NID(name.get(), NID_pkcs9_emailAddress, V_ASN1_IA5STRING,
                                 reinterpret_cast<const unsigned char*>(subject.email_address.data()),
                                 static_cast<int>(subject.email_address.size()), -1, 0) != 1)
    return fail(h2h_openssl_error("the e-mail address is not accepted"));
  return name;
}

}  // namespace

// Both PEM texts are finished in memory before h2h_key_file_names receives them, so a failure in
// OpenSSL or in the subject ends the request before that step.
http_api::Response h2h_generate_key(const records::H2hGenerateKeyRequest& request, platform::Dialogs* dialogs) {
  std::optional<fs::path> chosen;
  if (dialogs != nullptr) chosen = dialogs->pick_folder("Select a folder for the H2H key and CSR", nullptr);
  if (!chosen) return h2h_cancelled();
  auto folder = h2h_target_folder(*chosen);
  if (!folder) return gateway_error_reply(400, folder.error().message);

  // Errors left on this thread by earlier OpenSSL work would otherwise be reported as the cause of
  // a failure below.
  ERR_clear_error();
  H2hPrivateKey key(EVP_RSA_gen(2048));
  if (!key) return gateway_error_reply(500, "Unable to generate RSA-2048 private key: " + h2h_openssl_error("no key"));
  H2hBio key_bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher and no passphrase are passed, so the text is a plain PKCS#8 "PRIVATE KEY" block.
  if (!key_bio || PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return gateway_error_reply(500, "Unable to encode RSA private key: " + h2h_openssl_error("no PEM text"));
  const std::string key_pem = h2h_bio_text(key_bio.get());

  // A refused field ends the request here, and the key made above is dropped with it.
  auto subject = h2h_subject_fields(request);
  if (!subject) return gateway_error_reply(400, subject.error().message);
  // The RFC 4514 text names the same attributes that the entries below add
  // one by one.
  auto name = h2h_subject_name(*subject);
  if (!name) return gateway_error_reply(500, "Unable to create CSR subject: " + name.error().message);
  const std::string slash_text = h2h_subject_slash_text(*subject);

  H2hRequest csr(X509_REQ_new(), X509_REQ_free);
  // Version 0 is the encoding of PKCS#10 version 1. The signature covers version, subject and
  // public key, so signing comes last. X509_REQ_sign returns the signature's length (256 bytes for
  // this key size) instead of 1, hence the test for <= 0.
  if (!csr || X509_REQ_set_version(csr.get(), 0) != 1 || X509_REQ_set_subject_name(csr.get(), name->get()) != 1 ||
      X509_REQ_set_pubkey(csr.get(), key.get()) != 1 || X509_REQ_sign(csr.get(), key.get(), EVP_sha256()) <= 0)
    return gateway_error_reply(500, "Unable to generate CSR: " + h2h_openssl_error("signing failed"));
  H2hBio csr_bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!csr_bio || PEM_write_bio_X509_REQ(csr_bio.get(), csr.get()) != 1)
    return gateway_error_reply(500, "Unable to encode CSR: " + h2h_openssl_error("no PEM text"));
  const std::string csr_pem = h2h_bio_text(csr_bio.get());

  auto saved = h2h_key_file_names(*folder, subject->organization, h2h_date_text(), key_pem, csr_pem);
  if (!saved)
    return gateway_error_reply(500, fmt::format("Unable to save the H2H key and CSR in {}: {}",
                                                shared::utf8_lossy(folder->native()), saved.error().message));

  Json body = Json::object();
  body["ok"] = true;
  body["privateKey"] = key_pem;
  body["folderPath"] = h2h_path_text(*folder);
  body["keyPath"] = h2h_path_text(saved->key);
  body["keyFileName"] = h2h_last_component(saved->key);
  body["csrFileName"] = h2h_last_component(saved->csr);
  body["csrPath"] = h2h_path_text(saved->csr);
  body["subject"] = slash_text;
  return http_api::json_response(200, body);
}

// Checks run from cheap to costly: the name, the size on disk, the bytes read, then the key
// itself. ".PEM" is accepted like ".pem".
http_api::Response h2h_import_pem_file(const fs::path& file) {
  constexpr const char* refusal = "Select a private-key .pem file up to 10000 bytes.";
  const std::string extension = file.extension().native();
  if (shared::ascii_lower(extension) != ".pem") return gateway_error_reply(400, refusal);
  std::error_code ec;
  // A size that cannot be read, as for a missing file, gets the same refusal as one over the
  // limit. 10000 bytes pass, 10001 do not.
  const auto size = fs::file_size(file, ec);
  if (ec || size > h2h_pem_file_limit) return gateway_error_reply(400, refusal);

  auto opened = platform::open_for_reading(file);
  if (!opened) return gateway_error_reply(400, opened.error().message);
  // The buffer has one byte more than the limit, so a file that grew after the size check fills it
  // to 10001 and is refused below instead of being cut silently.
  std::string text(h2h_pem_file_limit + 1, '\0');
  auto read = platform::read_full(opened->get(),
                                  std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!read) return gateway_error_reply(400, read.error().message);
  // Cuts the unused NUL bytes off; they would otherwise count as part of the text.
  text.resize(*read);
  if (text.size() > h2h_pem_file_limit) return gateway_error_reply(400, refusal);
  if (!shared::utf8_is_valid(text)) return gateway_error_reply(400, "The file is not valid UTF-8 text.");
  // The parsed key serves as a check and is discarded; the reply carries the file's text
  // unchanged.
  if (!h2h_private_key_from_pem(text)) return gateway_error_reply(400, h2h_key_error);

  Json body = Json::object();
  body["ok"] = true;
  body["fileName"] = h2h_last_component(file);
  body["privateKey"] = text;
  return http_api::json_response(200, body);
}

http_api::Response h2h_import_pem(platform::Dialogs* dialogs) {
  std::optional<fs::path> chosen;
  if (dialogs != nullptr)
    chosen = dialogs->pick_file("Select the H2H private key", {{"PEM private key", {"pem"}}}, nullptr);
  if (!chosen) return h2h_cancelled();
  // The extension is tested again there, so the result does not depend on the dialog's filter.
  return h2h_import_pem_file(*chosen);
}

}  // namespace vontrel::payments
