/*
 * Turns the seven request texts into one checked subject and writes it in two forms. Every text
 * passes the same trim, length and control character check; the country and the e-mail address
 * then get a check of their own. The address is kept both as text and as DER hex: the RFC 4514
 * text uses the hex and escapes the other values, while the slash text takes the values raw, so a
 * slash inside one looks like a separator.
 */
#include "payments/h2h_key_subject.hpp"

#include <fmt/format.h>

#include "shared/hex_digits.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::payments {
namespace {

bool h2h_is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool h2h_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

Result<std::string> h2h_subject_field(std::string_view text, std::string_view label, std::size_t longest) {
  const std::string_view trimmed = shared::trim(text);
  if (trimmed.empty()) return fail(fmt::format("Enter {} before generating the H2H key.", label));
  bool control = false;
  // Control characters are looked for in decoded characters, but the limit below counts UTF-8
  // bytes: 128 bytes hold only 64 characters of two bytes each.
  for (char32_t c : shared::utf8_decode(trimmed)) control = control || h2h_is_control(c);
  if (trimmed.size() > longest || control)
    return fail(fmt::format("Enter a valid {} before generating the H2H key.", label));
  return std::string(trimmed);
}

Result<std::string> h2h_email_der_hex(std::string_view email) {
  bool ascii = true;
  for (char c : email) ascii = ascii && static_cast<unsigned char>(c) < 128;
  if (!ascii || email.find('@') == std::string_view::npos)
    return fail("Enter a valid ASCII Email Address before generating the H2H key.");
  // Hex 16 is the DER tag of an IA5String; the length and then the address bytes follow.
  std::string der = "\x16";
  const std::size_t length = email.size();
  if (length < 128) {
    der += static_cast<char>(length);
  } else {
    std::string bytes;
    // Long form: the length's bytes, highest first, after a byte of 80 hex plus their count. 130
    // gives 81 82, and 300 gives 82 01 2c.
    for (std::size_t rest = length; rest > 0; rest >>= 8) bytes.insert(bytes.begin(), static_cast<char>(rest & 0xff));
    der += static_cast<char>(0x80 | bytes.size());
    der += bytes;
  }
  der.append(email);
  return shared::hex_lower(der);
}

Result<H2hSubject> h2h_subject_fields(const records::H2hGenerateKeyRequest& request) {
  H2hSubject subject;
  // The rows hold references into the request and the subject, so the loop fills the subject
  // directly, and the row order decides which failure is reported.
  const struct {
    const std::string& text;
    std::string_view label;
    std::size_t longest;
    std::string& out;
  } fields[] = {
      {request.country, "Country", 2, subject.country},
      {request.state, "State", 128, subject.state},
      {request.city, "City", 128, subject.city},
      {request.organization, "Company Name", 128, subject.organization},
      {request.organizationalUnit, "Organizational Unit", 128, subject.organizational_unit},
      {request.commonName, "Common Name", 253, subject.common_name},
      {request.emailAddress, "Email Address", 254, subject.email_address},
  };
  for (const auto& field : fields) {
    auto value = h2h_subject_field(field.text, field.label, field.longest);
    if (!value) return std::unexpected(value.error());
    field.out = std::move(*value);
  }
  // Longer texts were refused by the limit of 2 above. This catches "M" and "M1", and a single
  // two-byte character, which has the right size but no ASCII letters.
  if (subject.country.size() != 2 || !h2h_ascii_letter(subject.country[0]) || !h2h_ascii_letter(subject.country[1]))
    return fail("Country must contain a two-letter code such as MY.");
  auto hex = h2h_email_der_hex(subject.email_address);
  if (!hex) return std::unexpected(hex.error());
  subject.email_der_hex = std::move(*hex);
  return subject;
}

std::string h2h_dn_escape(std::string_view value) {
  std::string out;
  for (std::size_t n = 0; n < value.size(); ++n) {
    const char c = value[n];
    bool escape = c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '=' || c == '>' || c == '\\';
    // A leading "#" would announce a hex value, as the e-mail part of the subject text uses it.
    if (n == 0) escape = escape || c == ' ' || c == '#';
    if (n + 1 == value.size()) escape = escape || c == ' ';
    if (escape) out += '\\';
    out += c;
  }
  return out;
}

std::string h2h_subject_text(const H2hSubject& subject) {
  // The "#" before the e-mail hex stays unescaped, as it marks the value as encoded DER.
  return fmt::format("C={},ST={},L={},O={},OU={},CN={},1.2.840.113549.1.9.1=#{}", h2h_dn_escape(subject.country),
                     h2h_dn_escape(subject.state), h2h_dn_escape(subject.city), h2h_dn_escape(subject.organization),
                     h2h_dn_escape(subject.organizational_unit), h2h_dn_escape(subject.common_name),
                     subject.email_der_hex);
}

std::string h2h_subject_slash_text(const H2hSubject& subject) {
  return fmt::format("/C={}/ST={}/L={}/O={}/OU={}/CN={}/emailAddress={}", subject.country, subject.state, subject.city,
                     subject.organization, subject.organizational_unit, subject.common_name, subject.email_address);
}

}  // namespace vontrel::payments
