#pragma once
// The subject of the H2H certificate request, checked and written as text:
// each field trimmed and limited, the country as two letters, the e-mail
// address as the hex of its DER IA5String, the RFC 4514 text and the slash
// text of the reply. Nothing here touches a key or a file.
#include <cstddef>
#include <string>
#include <string_view>

#include "records/api_bodies.hpp"
#include "shared/error.hpp"

namespace vontrel::payments {

struct H2hSubject {
  std::string country;
  std::string state;
  std::string city;
  std::string organization;
  std::string organizational_unit;
  std::string common_name;
  std::string email_address;
  std::string email_der_hex;
};

// The text trimmed; refused when empty, longer than `longest` bytes or
// holding a control character.
Result<std::string> h2h_subject_field(std::string_view text, std::string_view label, std::size_t longest);

// The lower-case hex of the address's DER IA5String; refused unless all
// ASCII with an at sign.
Result<std::string> h2h_email_der_hex(std::string_view email);

// The seven request texts checked in order; the first failure's text.
Result<H2hSubject> h2h_subject_fields(const records::H2hGenerateKeyRequest& request);

// The value escaped for an RFC 4514 distinguished name.
std::string h2h_dn_escape(std::string_view value);

// "C=..,ST=..,L=..,O=..,OU=..,CN=..,1.2.840.113549.1.9.1=#<hex>"
std::string h2h_subject_text(const H2hSubject& subject);
// "/C=../ST=../L=../O=../OU=../CN=../emailAddress=.." with the values as
// they are.
std::string h2h_subject_slash_text(const H2hSubject& subject);

}  // namespace vontrel::payments
