#pragma once
// Header values of outgoing mail built from user text. Text that is not
// printable ASCII is encoded, so that nothing a user types can end a header
// line or start another one.
#include <chrono>
#include <string>
#include <string_view>

namespace vontrel::output {

// True when every byte is in 0x20..0x7E.
bool is_printable_ascii(std::string_view text);

// An unstructured value (the subject): printable ASCII as it is, anything
// else as UTF-8 encoded words.
std::string header_text(std::string_view text);

// A display name: a quoted string, or encoded words when it is not printable
// ASCII.
std::string header_phrase(std::string_view text);

// The attachment part's Content-Disposition value: attachment with the file
// name as a quoted parameter when it is printable ASCII, and as a
// percent-encoded UTF-8 extended parameter otherwise.
std::string attachment_disposition(std::string_view file_name);

// The Date header's value for a moment: the computer's local time with its
// offset from UTC, the names of days and months in English whatever the
// locale ("Sat, 19 Dec 2026 20:43:56 +0800").
std::string mail_date(std::chrono::system_clock::time_point moment);

// The Message-ID header's value: "<unique@domain>", `unique` being letters
// and digits that no other message of the sender carries.
std::string message_id(std::string_view unique, std::string_view domain);

}  // namespace vontrel::output
