#pragma once
// Header lines of outgoing mail built from user text, whole ("Name: value")
// and folded the way a strict reader wants them: encoded words of at most 75
// characters on lines of at most 76, every other line at most 78 wherever
// the header allows a fold. Text that is not printable ASCII is encoded, so
// that nothing a user types can end a header line or start another one.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "output/mailbox.hpp"

namespace vontrel::output {

// True when every byte is in 0x20..0x7E.
bool is_printable_ascii(std::string_view text);

// A header line laid out piece by piece. Each piece begins with its own
// blank; where it may be folded before, it goes after a fold (CR LF ahead
// of its blank) when the line so far has no room for it. An encoded word
// makes its line's room 76 characters; other lines have 78. A piece that
// cannot be folded before stays where it is, however long its line grows.
class FoldedHeader {
 public:
  explicit FoldedHeader(std::string_view name);

  void add(std::string_view piece, bool foldable = true);
  // `text` as UTF-8 encoded words, each after a blank, cut after a blank of
  // the text where it has one and otherwise between grapheme clusters, never
  // inside one; a word that does not fit the room on its line goes after a
  // fold whole. The first may be folded before only when `foldable`, and
  // then holds what fits its line.
  void add_encoded(std::string_view text, bool foldable = true);

  std::size_t longest_line() const;
  std::string text() const { return text_; }

 private:
  std::size_t line_length() const { return text_.size() - line_start_; }
  std::size_t room() const;
  void fold();

  std::string text_;
  std::size_t line_start_ = 0;
  bool line_encoded_ = false;
  std::size_t longest_ = 0;
};

// An unstructured header (the subject): printable ASCII folded at its
// blanks, anything else, or a word too long for a line, as encoded words.
std::string unstructured_header(std::string_view name, std::string_view text);

// A mailbox header: the address alone, or the display name followed by
// "<address>", folded before it where the line would be too long. The name
// is quoted (folded at its blanks), or its words of other scripts encoded
// beside quoted words of ASCII when it is not printable ASCII.
std::string mailbox_header(std::string_view name, const Mailbox& mailbox);

// The attachment part's Content-Disposition line: attachment with the file
// name as a quoted parameter when it is printable ASCII, and as a
// percent-encoded UTF-8 extended parameter otherwise; a name too long for
// one line is split into numbered extended continuations between whole
// UTF-8 sequences, one a line.
std::string attachment_disposition_header(std::string_view file_name);

// A header whose value has no place to fold inside it (a date, a
// message id, a content type): on the name's line, or after a fold when it
// does not fit there.
std::string single_value_header(std::string_view name, std::string_view value);

// The Date header's value for a moment: the computer's local time with its
// offset from UTC, the names of days and months in English whatever the
// locale ("Sat, 19 Dec 2026 20:43:56 +0800").
std::string mail_date(std::chrono::system_clock::time_point moment);

// The Message-ID header's value: "<unique@domain>", `unique` being letters
// and digits that no other message of the sender carries.
std::string message_id(std::string_view unique, std::string_view domain);

}  // namespace vontrel::output
