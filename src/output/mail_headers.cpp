#include "output/mail_headers.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "shared/base64.hpp"
#include "shared/grapheme_clusters.hpp"
#include "shared/hex_digits.hpp"
#include "shared/utf8.hpp"

namespace vontrel::output {

namespace {

// RFC 5322's line length, and RFC 2047's for a line that holds an encoded
// word and for the word itself.
constexpr std::size_t header_line_limit = 78;
constexpr std::size_t encoded_header_line_limit = 76;
constexpr std::size_t encoded_word_limit = 75;
// "=?UTF-8?B?" and "?=".
constexpr std::size_t encoded_word_frame = 12;

std::size_t encoded_word_length(std::size_t bytes) { return encoded_word_frame + (bytes + 2) / 3 * 4; }

std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The length of the UTF-8 sequence `text` begins with, a stray byte
// counting as one.
std::size_t sequence_length(std::string_view text) { return std::max<std::size_t>(shared::utf8_step(text).length, 1); }

// Where a run of encoded text may be cut between two encoded words, in
// order, its end last: after the blanks that end each of its words, so that
// the blank stays with the word it follows and the cut is where the text has
// one; within a word too long for an encoded word of its own, between its
// grapheme clusters only, so that no character is broken across two words.
std::vector<std::size_t> encoded_word_cuts(std::string_view text) {
  constexpr std::size_t most_bytes_a_word = (encoded_word_limit - encoded_word_frame) / 4 * 3;
  const std::vector<std::size_t> clusters = shared::grapheme_cluster_ends(text);
  std::vector<std::size_t> cuts;
  // A cluster too long for an encoded word of its own (a letter under
  // dozens of marks) is cut between its UTF-8 sequences.
  const auto add_cluster = [&](std::size_t from, std::size_t to) {
    if (to - from > most_bytes_a_word)
      for (std::size_t step = from + sequence_length(text.substr(from)); step < to;
           step += sequence_length(text.substr(step)))
        cuts.push_back(step);
    cuts.push_back(to);
  };
  std::size_t word_start = 0;
  std::size_t word_first_cluster = 0;
  for (std::size_t index = 0; index < clusters.size(); ++index) {
    const std::size_t end = clusters[index];
    if (end != text.size() && !(text[end - 1] == ' ' && text[end] != ' ')) continue;
    // A word too long for an encoded word of its own may be cut at each of
    // its clusters; the layout then fills each encoded word with them.
    if (end - word_start > most_bytes_a_word) {
      for (std::size_t inner = word_first_cluster; inner <= index; ++inner)
        add_cluster(inner == word_first_cluster ? word_start : clusters[inner - 1], clusters[inner]);
    } else {
      cuts.push_back(end);
    }
    word_start = end;
    word_first_cluster = index + 1;
  }
  return cuts;
}

bool is_attribute_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes as an extended parameter's value holds them.
std::string percent_encoded(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_attribute_char(byte)) {
      out += c;
    } else {
      out += '%';
      shared::hex_append(out, byte, shared::HexCase::upper);
    }
  }
  return out;
}

// The pieces of unstructured text: each word with the blanks before it,
// where a fold may go; blanks at the end stay with the last word, so that
// no folded line is blank.
template <typename Add>
void unstructured_pieces(std::string_view text, Add add) {
  std::size_t at = 0;
  bool first = true;
  while (first || at < text.size()) {
    const std::size_t start = at;
    while (at < text.size() && text[at] == ' ') ++at;
    while (at < text.size() && text[at] != ' ') ++at;
    if (text.find_first_not_of(' ', at) == std::string_view::npos) at = text.size();
    add(text.substr(start, at - start), first);
    first = false;
  }
}

// A piece, after a blank when it is its text's first (the blank after the
// header's colon, or between a name's runs). Appended rather than
// concatenated: GCC 12's optimiser sees an overflow that cannot happen in
// `" " + std::string(piece)` and warns.
std::string with_blank_if_first(std::string_view piece, bool first) {
  std::string out;
  out.reserve(piece.size() + 1);
  if (first) out += ' ';
  out += piece;
  return out;
}

}  // namespace

bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

FoldedHeader::FoldedHeader(std::string_view name) : text_(std::string(name) + ":"), longest_(text_.size()) {}

std::size_t FoldedHeader::room() const {
  const std::size_t limit = line_encoded_ ? encoded_header_line_limit : header_line_limit;
  return limit > line_length() ? limit - line_length() : 0;
}

void FoldedHeader::fold() {
  text_ += "\r\n";
  line_start_ = text_.size();
  line_encoded_ = false;
}

void FoldedHeader::add(std::string_view piece, bool foldable) {
  if (foldable && piece.size() > room()) fold();
  text_ += piece;
  longest_ = std::max(longest_, line_length());
}

void FoldedHeader::add_encoded(std::string_view text, bool foldable) {
  constexpr std::size_t most_bytes_a_word = (encoded_word_limit - encoded_word_frame) / 4 * 3;
  const std::vector<std::size_t> cuts = encoded_word_cuts(text);
  std::size_t at = 0;
  for (std::size_t next = 0; at < text.size();) {
    const auto encoded_room = [&] {
      return encoded_header_line_limit > line_length() ? encoded_header_line_limit - line_length() : 0;
    };
    // The most a word may hold here: a whole word's worth after a fold, the
    // room left on this line when the word cannot go after one.
    std::size_t most = most_bytes_a_word;
    if (!foldable) {
      const std::size_t smallest = encoded_word_length(cuts[next] - at);
      const std::size_t word_room = std::min(std::max(encoded_room(), 1 + smallest) - 1, encoded_word_limit);
      most = std::max<std::size_t>((word_room - encoded_word_frame) / 4 * 3, 1);
    }
    // As far as the last cut within it, and at least to the first cut.
    std::size_t end = next;
    while (end + 1 < cuts.size() && cuts[end + 1] - at <= most) ++end;
    // A fold before a word too big for the room left, never a part of a
    // word to fill that room: a reader may see a blank between two words.
    const std::string_view word = text.substr(at, cuts[end] - at);
    if (foldable && encoded_room() < 1 + encoded_word_length(word.size())) fold();
    text_ += " =?UTF-8?B?" + shared::base64_encode(word) + "?=";
    line_encoded_ = true;
    longest_ = std::max(longest_, line_length());
    at = cuts[end];
    next = end + 1;
    foldable = true;
  }
}

std::size_t FoldedHeader::longest_line() const { return longest_; }

std::string unstructured_header(std::string_view name, std::string_view text) {
  if (is_printable_ascii(text)) {
    FoldedHeader plain(name);
    unstructured_pieces(
        text, [&](std::string_view piece, bool first) { plain.add(with_blank_if_first(piece, first), !first); });
    if (plain.longest_line() <= header_line_limit) return plain.text();
  }
  FoldedHeader encoded(name);
  encoded.add_encoded(text, false);
  return encoded.text();
}

namespace {

// A quoted string laid out at its blanks: a fold inside it stands for the
// blank it goes before.
void quoted_add(FoldedHeader& line, std::string_view text, bool foldable) {
  unstructured_pieces(quoted_string(text), [&](std::string_view piece, bool first) {
    line.add(with_blank_if_first(piece, first), first ? foldable : true);
  });
}

// A display name's runs: the words of printable ASCII, and the others, each
// with the blanks between its own words. A run after the first follows
// one blank of the name, the blank between two phrase words; any more
// blanks there, and those at the name's ends, go inside a run.
struct NameRun {
  std::string text;
  bool ascii = true;
};

std::vector<NameRun> name_runs(std::string_view name) {
  std::vector<NameRun> runs;
  std::string blanks;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t word_end = std::min(name.find(' ', at), name.size());
    if (word_end == at) {
      blanks += ' ';
      ++at;
      continue;
    }
    const std::string_view word = name.substr(at, word_end - at);
    const bool ascii = is_printable_ascii(word);
    if (!runs.empty() && runs.back().ascii == ascii) {
      runs.back().text += blanks;
    } else {
      // One blank stays between the runs' words.
      if (!runs.empty() && !blanks.empty()) blanks.pop_back();
      runs.push_back({blanks, ascii});
    }
    runs.back().text += word;
    blanks.clear();
    at = word_end;
  }
  if (runs.empty()) runs.push_back({"", true});
  runs.back().text += blanks;
  return runs;
}

}  // namespace

std::string mailbox_header(std::string_view name, const Mailbox& mailbox) {
  FoldedHeader line(name);
  if (mailbox.display_name.empty()) {
    line.add(" " + mailbox.address, false);
    return line.text();
  }
  // A printable name is one quoted string; any other has its runs of other
  // scripts encoded beside its quoted runs of ASCII, so that no encoded
  // word is split where a word of ASCII can go between.
  if (is_printable_ascii(mailbox.display_name)) {
    quoted_add(line, mailbox.display_name, false);
  } else {
    bool first = true;
    for (const NameRun& run : name_runs(mailbox.display_name)) {
      if (run.ascii) {
        quoted_add(line, run.text, !first);
      } else {
        line.add_encoded(run.text, !first);
      }
      first = false;
    }
  }
  line.add(" <" + mailbox.address + ">");
  return line.text();
}

std::string attachment_disposition_header(std::string_view file_name) {
  FoldedHeader line("Content-Disposition");
  line.add(" attachment;", false);
  const std::string whole = is_printable_ascii(file_name) ? " filename=" + quoted_string(file_name)
                                                          : " filename*=UTF-8''" + percent_encoded(file_name);
  if (whole.size() <= header_line_limit) {
    line.add(whole);
    return line.text();
  }
  for (std::size_t index = 0; !file_name.empty(); ++index) {
    std::string piece = fmt::format(" filename*{}*={}", index, index == 0 ? "UTF-8''" : "");
    // The room left on the piece's own line, a ";" after it kept aside.
    const std::size_t room = header_line_limit - piece.size() - 1;
    std::string chunk;
    while (!file_name.empty()) {
      const std::size_t step = sequence_length(file_name);
      std::string encoded = percent_encoded(file_name.substr(0, step));
      if (!chunk.empty() && chunk.size() + encoded.size() > room) break;
      chunk += encoded;
      file_name.remove_prefix(step);
    }
    piece += chunk;
    if (!file_name.empty()) piece += ';';
    line.add(piece);
  }
  return line.text();
}

std::string single_value_header(std::string_view name, std::string_view value) {
  FoldedHeader line(name);
  line.add(" " + std::string(value));
  return line.text();
}

std::string mail_date(std::chrono::system_clock::time_point moment) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm local = fmt::localtime(std::chrono::system_clock::to_time_t(moment));
  const long offset_minutes = local.tm_gmtoff / 60;
  const long offset = std::labs(offset_minutes);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", days[local.tm_wday % 7], local.tm_mday,
                     months[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                     offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

std::string message_id(std::string_view unique, std::string_view domain) {
  return "<" + std::string(unique) + "@" + std::string(domain) + ">";
}

}  // namespace vontrel::output
