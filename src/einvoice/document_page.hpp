#pragma once
// The program's own rendition of a validated e-invoice's public page, built
// from the summary that MyInvois answers for a share link, and the small
// text functions the document viewer shares with it. Pure functions.
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "http_api/http_types.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

// "&", "<" and ">" as entities; quotes stay as they are.
std::string html_escape(std::string_view text);
// html_escape, then every double quote as "&quot;": a value inside a
// double-quoted attribute.
std::string html_attribute_escape(std::string_view text);

// The first key whose value is a text that is not blank (trimmed), a number
// or a boolean (as its JSON text). Null, arrays, objects, blank texts and
// missing keys pass on to the next key; none: "".
std::string json_first_nonblank_text(const Json& value, std::initializer_list<std::string_view> keys);

// An RFC 3339 date-time as Malaysian time (fixed +8 h), "20/5/2024 4:15:30
// PM"; any other text as it stands.
std::string myt_datetime_text(std::string_view text);

// "{currency}   {amount}": "RM" for MYR (any case), the amount with two
// decimals when it is a number, else as read; no amount: "".
std::string einvoice_amount_text(std::string_view amount, std::string_view currency_code);

// Every member of the summary that the page reads.
inline constexpr std::array<std::string_view, 14> einvoice_page_summary_keys{"status",
                                                                             "typeName",
                                                                             "typeVersionName",
                                                                             "internalId",
                                                                             "uuid",
                                                                             "issuerName",
                                                                             "supplierName",
                                                                             "receiverName",
                                                                             "buyerName",
                                                                             "totalPayableAmount",
                                                                             "documentCurrencyCode",
                                                                             "dateTimeIssued",
                                                                             "dateTimeRecevied",
                                                                             "dateTimeValidated"};

// The whole page: status 200, text/html, Cache-Control "no-store". The
// logo comes from `page_host` (lower case).
http_api::Response einvoice_document_page(const Json& summary, std::string_view page_host);

}  // namespace vontrel::einvoice
