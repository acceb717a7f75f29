#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/json_tokenizer.hpp"
#include "records/value_source.hpp"

namespace vontrel::records::detail {
namespace {

// Objects and arrays may nest 127 levels; the 128th fails.
constexpr int nesting_limit = 128;

struct Segment {
  bool is_index = false;
  std::string key;
  std::size_t index = 0;
};

// JSON text read as it comes, over the tokenizer. Placed, a fault has the
// position of the messages (a line counted from 1 and the bytes of that line
// read so far) and the path of the value being read. Bare (one command
// argument, checked already), a fault has neither, as for a value in memory,
// and a record read from an array names the array's length when elements are
// left over.
class TextReader final : public TextSource {
 public:
  TextReader(std::string_view text, bool placed) : tokens_(text), placed_(placed) {}
  TextReader(std::span<char> text, bool placed)
      : tokens_(std::string_view(text.data(), text.size())), placed_(placed), writable_(text) {}

  Read<Kind> peek() override;
  Status read_null() override;
  Read<bool> read_bool() override;
  Read<Number> read_number() override { return scanned(tokens_.number(true)); }
  Read<std::string> read_string() override { return scanned(tokens_.string(true)); }
  Read<Json> read_json() override { return value(Mode::build); }
  Status skip_value() override { return done(value(Mode::skip)); }

  std::size_t array_length_hint() override;
  std::span<char> writable_rest() override {
    if (writable_.empty()) return {};
    return writable_.subspan(value_offset());
  }
  std::size_t read_plain_bytes(std::uint8_t* out, std::size_t limit) override { return plain_bytes(out, limit); }
  Status begin_array() override { return enter(); }
  Read<bool> next_element() override;
  Status end_array() override;
  Status begin_object() override { return enter(); }
  Read<std::optional<std::string>> next_key() override { return key(true); }
  Status before_value() override;
  Status end_object() override;

  Read<std::string> describe_next() override;
  ReadError record_error(std::string message) override;
  void place(ReadError& error) override;

  void push_key(std::string_view key) override {
    if (placed_) path_.push_back(Segment{false, std::string(key), 0});
  }
  void push_index(std::size_t index) override {
    if (placed_) path_.push_back(Segment{true, {}, index});
  }
  void pop() override {
    if (placed_) path_.pop_back();
  }

  Status end_white_space() override;
  Status check_value() override { return done(value(Mode::check)); }
  std::size_t value_offset() override {
    tokens_.skip_white_space();
    return tokens_.offset();
  }
  std::size_t offset() const override { return tokens_.offset(); }

 private:
  // One open array or object: whether its first item is still to come, and
  // how many elements have been read.
  struct Level {
    bool first = true;
    std::size_t elements = 0;
  };

  ReadError syntax(SyntaxFault fault) const;
  template <class T>
  Read<T> scanned(Scan<T> scan) const {
    if (!scan) return std::unexpected(syntax(scan.error()));
    return std::move(*scan);
  }
  Status scanned(Scan<void> scan) const {
    if (!scan) return std::unexpected(syntax(scan.error()));
    return {};
  }
  // A fault at the byte looked at, which counts as read.
  std::unexpected<ReadError> looked_at(Syntax what) const { return std::unexpected(syntax(tokens_.looked_at(what))); }
  static Status done(Read<Json> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return {};
  }
  std::string path_text() const;

  Status enter();
  void leave();
  std::size_t plain_bytes(std::uint8_t* out, std::size_t limit);
  Read<std::optional<unsigned char>> next_item(char close, Syntax eof, Syntax separator);
  Read<std::optional<std::string>> key(bool decode);
  Status leftover_elements();

  // Any value: built into a Json, checked exactly as building it would
  // (the same errors, positions and paths) without keeping it, or passed
  // over with only its form checked. Nesting is bounded, so the recursion
  // is too.
  enum class Mode { build, check, skip };
  Read<Json> value(Mode mode);
  Read<Json> scalar(Kind kind, Mode mode);
  Read<Json> array(Mode mode);
  Read<Json> object(Mode mode);

  JsonTokenizer tokens_;
  bool placed_;
  // The text itself, when its byte arrays may be read into its room.
  std::span<char> writable_;
  int depth_left_ = nesting_limit;
  std::vector<Level> levels_;
  std::vector<Segment> path_;
};

// ---- faults and paths -----------------------------------------------------

ReadError TextReader::syntax(SyntaxFault fault) const {
  ReadError error;
  error.kind = ReadError::Kind::syntax;
  error.message = std::string(syntax_text(fault.what));
  if (!placed_) return error;
  error.path = path_text();
  auto at = tokens_.place_of(fault.index);
  error.line = at.line;
  error.column = at.column;
  return error;
}

ReadError TextReader::record_error(std::string message) {
  ReadError error;
  error.kind = ReadError::Kind::data;
  error.message = std::move(message);
  error.path = path_text();
  return error;
}

void TextReader::place(ReadError& error) {
  if (!placed_ || error.line != 0) return;
  auto at = tokens_.place_of(tokens_.offset());
  error.line = at.line;
  error.column = at.column;
}

std::string TextReader::path_text() const {
  std::string text;
  bool first = true;
  for (const auto& segment : path_) {
    if (segment.is_index) {
      text += fmt::format("[{}]", segment.index);
    } else {
      if (!first) text += '.';
      text += segment.key;
    }
    first = false;
  }
  return text;
}

// ---- values one token at a time -------------------------------------------

Read<Kind> TextReader::peek() {
  tokens_.skip_white_space();
  if (tokens_.at_end()) return looked_at(Syntax::eof_value);
  switch (tokens_.current()) {
    case 'n':
      return Kind::null;
    case 't':
    case 'f':
      return Kind::boolean;
    case '"':
      return Kind::string;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
    case '-':
      return Kind::number;
    default:
      if (tokens_.current() >= '0' && tokens_.current() <= '9') return Kind::number;
      return looked_at(Syntax::expected_value);
  }
}

Status TextReader::read_null() {
  tokens_.advance();
  return scanned(tokens_.literal_rest("ull"));
}

Read<bool> TextReader::read_bool() {
  bool value = tokens_.current() == 't';
  tokens_.advance();
  if (auto st = scanned(tokens_.literal_rest(value ? "rue" : "alse")); !st) return std::unexpected(st.error());
  return value;
}

Read<std::string> TextReader::describe_next() {
  tokens_.skip_white_space();
  if (tokens_.at_end()) return looked_at(Syntax::expected_value);
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::null:
      if (auto st = read_null(); !st) return std::unexpected(st.error());
      return std::string("null");
    case Kind::boolean: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return std::string(*b ? "boolean `true`" : "boolean `false`");
    }
    case Kind::number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      return describe_number(*n);
    }
    case Kind::string: {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return describe_string(*s);
    }
    case Kind::array:
      return std::string("sequence");
    case Kind::object:
      return std::string("map");
  }
  return looked_at(Syntax::expected_value);
}

Status TextReader::end_white_space() {
  tokens_.skip_white_space();
  if (!tokens_.at_end()) return looked_at(Syntax::trailing_characters);
  return {};
}

// ---- arrays and objects ----------------------------------------------------

std::size_t TextReader::array_length_hint() {
  auto kind = peek();
  if (!kind || *kind != Kind::array) return 0;
  return tokens_.plain_array_length();
}

Status TextReader::enter() {
  if (--depth_left_ == 0) {
    ++depth_left_;
    return looked_at(Syntax::recursion_limit);
  }
  tokens_.advance();
  levels_.push_back(Level{});
  return {};
}

void TextReader::leave() {
  ++depth_left_;
  levels_.pop_back();
}

std::size_t TextReader::plain_bytes(std::uint8_t* out, std::size_t limit) {
  Level& level = levels_.back();
  const std::size_t taken = tokens_.plain_bytes(out, limit, level.first);
  if (taken != 0) {
    level.first = false;
    level.elements += taken;
  }
  return taken;
}

// Before each element of an array or member of an object: the byte that
// starts it, or none at the closing bracket (which stays unread).
Read<std::optional<unsigned char>> TextReader::next_item(char close, Syntax eof, Syntax separator) {
  tokens_.skip_white_space();
  if (tokens_.at_end()) return looked_at(eof);
  unsigned char c = tokens_.current();
  if (c == close) return std::optional<unsigned char>{};
  if (!levels_.back().first) {
    if (c != ',') return looked_at(separator);
    tokens_.advance();
    tokens_.skip_white_space();
    if (tokens_.at_end()) return looked_at(Syntax::eof_value);
    c = tokens_.current();
  } else {
    levels_.back().first = false;
  }
  if (c == close) return looked_at(Syntax::trailing_comma);
  return std::optional<unsigned char>(c);
}

Read<bool> TextReader::next_element() {
  auto start = next_item(']', Syntax::eof_list, Syntax::expected_list_separator);
  if (!start) return std::unexpected(start.error());
  if (start->has_value()) ++levels_.back().elements;
  return start->has_value();
}

Status TextReader::end_array() {
  if (!placed_) return leftover_elements();
  leave();
  tokens_.skip_white_space();
  if (tokens_.at_end()) return looked_at(Syntax::eof_list);
  if (tokens_.current() == ']') {
    tokens_.advance();
    return {};
  }
  if (tokens_.current() == ',') {
    tokens_.advance();
    tokens_.skip_white_space();
    if (!tokens_.at_end() && tokens_.current() == ']') return looked_at(Syntax::trailing_comma);
  }
  return looked_at(Syntax::trailing_characters);
}

// Bare: the elements left over are passed over and counted, for the message
// a value in memory gives.
Status TextReader::leftover_elements() {
  std::size_t read = levels_.back().elements;
  while (true) {
    auto more = next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto st = skip_value(); !st) return st;
  }
  const std::size_t length = levels_.back().elements;
  leave();
  tokens_.advance();
  if (length == read) return {};
  return std::unexpected(data_error(fmt::format("invalid length {}, expected fewer elements in array", length)));
}

Status TextReader::before_value() {
  tokens_.skip_white_space();
  if (tokens_.at_end()) return looked_at(Syntax::eof_object);
  if (tokens_.current() != ':') return looked_at(Syntax::expected_colon);
  tokens_.advance();
  return {};
}

Status TextReader::end_object() {
  leave();
  tokens_.skip_white_space();
  if (tokens_.at_end()) return looked_at(Syntax::eof_object);
  if (tokens_.current() == '}') {
    tokens_.advance();
    return {};
  }
  if (tokens_.current() == ',') return looked_at(Syntax::trailing_comma);
  return looked_at(Syntax::trailing_characters);
}

// The next key of an object, none at its end; `decode` as for the
// tokenizer's strings.
Read<std::optional<std::string>> TextReader::key(bool decode) {
  auto start = next_item('}', Syntax::eof_object, Syntax::expected_object_separator);
  if (!start) return std::unexpected(start.error());
  if (!*start) return std::optional<std::string>{};
  if (**start != '"') return looked_at(Syntax::key_not_string);
  auto text = scanned(tokens_.string(decode));
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// ---- whole values ------------------------------------------------------------

Read<Json> TextReader::value(Mode mode) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::array) return array(mode);
  if (*kind == Kind::object) return object(mode);
  return scalar(*kind, mode);
}

Read<Json> TextReader::scalar(Kind kind, Mode mode) {
  const bool build = mode == Mode::build;
  switch (kind) {
    case Kind::null:
      if (auto st = read_null(); !st) return std::unexpected(st.error());
      return Json(nullptr);
    case Kind::boolean: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return Json(*b);
    }
    case Kind::number: {
      auto n = scanned(tokens_.number(mode != Mode::skip));
      if (!n || !build) return n ? Read<Json>(Json()) : std::unexpected(n.error());
      if (n->type == Number::Type::unsigned_int) return Json(n->u);
      if (n->type == Number::Type::signed_int) return Json(n->i);
      return Json(n->f);
    }
    case Kind::string: {
      auto s = scanned(tokens_.string(mode != Mode::skip));
      if (!s || !build) return s ? Read<Json>(Json()) : std::unexpected(s.error());
      return Json(std::move(*s));
    }
    case Kind::array:
    case Kind::object:
      break;
  }
  return Json();
}

Read<Json> TextReader::array(Mode mode) {
  const bool decode = mode != Mode::skip;
  if (auto st = enter(); !st) return std::unexpected(st.error());
  Json array = Json::array();
  for (std::size_t index = 0;; ++index) {
    // Plain bytes are valid numbers whatever else the array holds.
    if (mode != Mode::build) index += plain_bytes(nullptr, SIZE_MAX);
    auto more = next_item(']', Syntax::eof_list, Syntax::expected_list_separator);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (decode) push_index(index);
    auto element = value(mode);
    if (decode) pop();
    if (!element) return std::unexpected(element.error());
    if (mode == Mode::build) array.push_back(std::move(*element));
  }
  // The array's own end, whatever the reading's form: the value is whole.
  leave();
  tokens_.advance();
  return array;
}

Read<Json> TextReader::object(Mode mode) {
  const bool decode = mode != Mode::skip;
  if (auto st = enter(); !st) return std::unexpected(st.error());
  Json object = Json::object();
  while (true) {
    auto key = this->key(decode);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (auto st = before_value(); !st) return std::unexpected(st.error());
    if (decode) push_key(**key);
    auto member = value(mode);
    if (decode) pop();
    if (!member) return std::unexpected(member.error());
    // A repeated key keeps its first place and its last value.
    if (mode == Mode::build) object[**key] = std::move(*member);
  }
  if (auto st = end_object(); !st) return std::unexpected(st.error());
  return object;
}

}  // namespace

std::unique_ptr<TextSource> text_source(std::string_view text) { return std::make_unique<TextReader>(text, true); }
std::unique_ptr<Source> argument_source(std::string_view text) { return std::make_unique<TextReader>(text, false); }
std::unique_ptr<Source> writable_argument_source(std::span<char> text) {
  return std::make_unique<TextReader>(text, false);
}

}  // namespace vontrel::records::detail
