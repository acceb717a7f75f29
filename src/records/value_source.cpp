#include "records/value_source.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"

namespace vontrel::records {

std::string ReadError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::detail() const {
  if (path.empty()) return text();
  return path + ": " + text();
}

}  // namespace vontrel::records

namespace vontrel::records::detail {
namespace {

// Objects and arrays may nest 127 levels; the 128th fails.
constexpr int nesting_limit = 128;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character that the messages show as an escape rather than as itself:
// controls, format characters, separators other than the space, surrogates,
// private use and unassigned code points.
bool shown_escaped(char32_t c, bool first) {
  if (c == U' ') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      break;
  }
  // A combining mark at the very start has nothing to attach to.
  return first && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}


}  // namespace

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  bool first = true;
  while (!text.empty()) {
    auto step = shared::utf8_step(text);
    std::string_view raw = text.substr(0, step.length);
    text.remove_prefix(step.length);
    char32_t c = step.valid ? step.scalar : shared::replacement_character;
    switch (c) {
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\0': out += "\\0"; break;
      default:
        if (shown_escaped(c, first)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (step.valid) {
          out += raw;
        } else {
          shared::utf8_append(out, c);
        }
    }
    first = false;
  }
  out += '"';
  return out;
}

std::string describe_number(const Number& number) {
  switch (number.type) {
    case Number::Type::unsigned_int: return fmt::format("integer `{}`", number.u);
    case Number::Type::signed_int: return fmt::format("integer `{}`", number.i);
    case Number::Type::floating: break;
  }
  return fmt::format("floating point `{}`", shared::float_text(number.f));
}

ReadError Source::data_error(std::string message) {
  ReadError error = record_error(std::move(message));
  place(error);
  return error;
}

ReadError Source::invalid_type(std::string_view expected) {
  auto found = describe_next();
  if (!found) return found.error();
  return data_error(fmt::format("invalid type: {}, expected {}", *found, expected));
}

namespace {

struct Segment {
  bool is_index = false;
  std::string key;
  std::size_t index = 0;
};

// JSON text read as it comes, with the positions of the messages: a line
// counted from 1 and the bytes of that line read so far.
class TextReader final : public TextSource {
 public:
  explicit TextReader(std::string_view text) : in_(text) {}

  Read<Kind> peek() override {
    skip_ws();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
    switch (in_[pos_]) {
      case 'n': return Kind::null;
      case 't':
      case 'f': return Kind::boolean;
      case '"': return Kind::string;
      case '[': return Kind::array;
      case '{': return Kind::object;
      default:
        if (in_[pos_] == '-' || is_digit(in_[pos_])) return Kind::number;
        return std::unexpected(peek_error("expected value"));
    }
  }

  Status read_null() override {
    ++pos_;
    return ident("ull");
  }

  Read<bool> read_bool() override {
    bool value = in_[pos_] == 't';
    ++pos_;
    if (auto st = ident(value ? "rue" : "alse"); !st) return std::unexpected(st.error());
    return value;
  }

  Read<Number> read_number() override { return number(true); }

  Read<std::string> read_string() override { return string(true); }

  Read<Json> read_json() override { return value(Mode::build); }

  Status skip_value() override {
    auto skipped = value(Mode::skip);
    if (!skipped) return std::unexpected(skipped.error());
    return {};
  }

  Status begin_array() override { return enter(); }

  Read<bool> next_element() override {
    auto start = next_item(']', "EOF while parsing a list", "expected `,` or `]`");
    if (!start) return std::unexpected(start.error());
    return start->has_value();
  }

  Status end_array() override {
    leave();
    skip_ws();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing a list"));
    if (in_[pos_] == ']') {
      ++pos_;
      return {};
    }
    if (in_[pos_] == ',') {
      ++pos_;
      skip_ws();
      if (!at_end() && in_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
  }

  Status begin_object() override { return enter(); }

  Read<std::optional<std::string>> next_key() override { return key(true); }

  Status before_value() override {
    skip_ws();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing an object"));
    if (in_[pos_] != ':') return std::unexpected(peek_error("expected `:`"));
    ++pos_;
    return {};
  }

  Status end_object() override {
    leave();
    skip_ws();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing an object"));
    if (in_[pos_] == '}') {
      ++pos_;
      return {};
    }
    if (in_[pos_] == ',') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
  }

  Read<std::string> describe_next() override {
    skip_ws();
    if (at_end()) return std::unexpected(peek_error("expected value"));
    unsigned char c = in_[pos_];
    if (c == 'n') {
      if (auto st = read_null(); !st) return std::unexpected(st.error());
      return std::string("null");
    }
    if (c == 't' || c == 'f') {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return std::string(*b ? "boolean `true`" : "boolean `false`");
    }
    if (c == '-' || is_digit(c)) {
      auto n = number(true);
      if (!n) return std::unexpected(n.error());
      return describe_number(*n);
    }
    if (c == '"') {
      auto s = string(true);
      if (!s) return std::unexpected(s.error());
      return describe_string(*s);
    }
    if (c == '[') return std::string("sequence");
    if (c == '{') return std::string("map");
    return std::unexpected(peek_error("expected value"));
  }

  ReadError record_error(std::string message) override {
    ReadError error;
    error.kind = ReadError::Kind::data;
    error.message = std::move(message);
    error.path = path_text();
    return error;
  }

  void place(ReadError& error) override {
    if (error.line == 0) position_of(pos_, error);
  }

  void push_key(std::string_view key) override { path_.push_back(Segment{false, std::string(key), 0}); }
  void push_index(std::size_t index) override { path_.push_back(Segment{true, {}, index}); }
  void pop() override { path_.pop_back(); }

  Status end_white_space() override {
    skip_ws();
    if (!at_end()) return std::unexpected(peek_error("trailing characters"));
    return {};
  }

  Status check_value() override {
    auto checked = value(Mode::check);
    if (!checked) return std::unexpected(checked.error());
    return {};
  }

  // The byte offset of the next value, white space passed over.
  std::size_t value_offset() override {
    skip_ws();
    return pos_;
  }
  std::size_t offset() const override { return pos_; }

 private:
  bool at_end() const { return pos_ >= in_.size(); }

  void skip_ws() {
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }

  void position_of(std::size_t index, ReadError& error) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < in_.size(); ++i) {
      if (in_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error.line = line;
    error.column = index - line_start;
  }

  ReadError syntax_at(std::string message, std::size_t index) const {
    ReadError error;
    error.kind = ReadError::Kind::syntax;
    error.message = std::move(message);
    error.path = path_text();
    position_of(index, error);
    return error;
  }
  // At the bytes read so far.
  ReadError error_here(std::string message) const { return syntax_at(std::move(message), pos_); }
  // Counting the byte looked at as read.
  ReadError peek_error(std::string message) const {
    return syntax_at(std::move(message), std::min(pos_ + 1, in_.size()));
  }

  std::string path_text() const {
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

  Status enter() {
    if (--depth_left_ == 0) {
      ++depth_left_;
      return std::unexpected(peek_error("recursion limit exceeded"));
    }
    ++pos_;
    first_.push_back(true);
    return {};
  }

  void leave() {
    ++depth_left_;
    first_.pop_back();
  }

  // Before each element of an array or member of an object: the byte that
  // starts it, or none at the closing bracket (which stays unread).
  Read<std::optional<unsigned char>> next_item(char close, const char* eof_message, const char* separator_message) {
    skip_ws();
    if (at_end()) return std::unexpected(peek_error(eof_message));
    unsigned char c = in_[pos_];
    if (c == close) return std::optional<unsigned char>{};
    if (!first_.back()) {
      if (c != ',') return std::unexpected(peek_error(separator_message));
      ++pos_;
      skip_ws();
      if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
      c = in_[pos_];
    } else {
      first_.back() = false;
    }
    if (c == close) return std::unexpected(peek_error("trailing comma"));
    return std::optional<unsigned char>(c);
  }

  // The next key of an object, none at its end; `decode` as for string().
  Read<std::optional<std::string>> key(bool decode) {
    auto start = next_item('}', "EOF while parsing an object", "expected `,` or `}`");
    if (!start) return std::unexpected(start.error());
    if (!*start) return std::optional<std::string>{};
    if (**start != '"') return std::unexpected(peek_error("key must be a string"));
    auto text = string(decode);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
  }

  Status ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
      if (in_[pos_++] != expected) return std::unexpected(error_here("expected ident"));
    }
    return {};
  }

  // A number as the messages and values need it: integers that fit stay
  // integers, everything else is a 64-bit float. `check_range` is off only
  // when the number is skipped.
  Read<Number> number(bool check_range) {
    const std::size_t start = pos_;
    bool positive = true;
    if (in_[pos_] == '-') {
      ++pos_;
      positive = false;
    }
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    unsigned char c = in_[pos_++];
    std::uint64_t significand = 0;
    bool integral_overflow = false;
    if (c == '0') {
      if (!at_end() && is_digit(in_[pos_])) return std::unexpected(peek_error("invalid number"));
    } else if (c >= '1' && c <= '9') {
      significand = c - '0';
      while (!at_end() && is_digit(in_[pos_])) {
        unsigned digit = in_[pos_] - '0';
        if (!integral_overflow &&
            significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          integral_overflow = true;
        }
        if (!integral_overflow) significand = significand * 10 + digit;
        ++pos_;
      }
    } else {
      return std::unexpected(error_here("invalid number"));
    }
    bool fraction = false;
    if (!at_end() && in_[pos_] == '.') {
      ++pos_;
      std::size_t digits = 0;
      while (!at_end() && is_digit(in_[pos_])) {
        ++pos_;
        ++digits;
      }
      if (digits == 0) {
        if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
        return std::unexpected(peek_error("invalid number"));
      }
      fraction = true;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
      if (!is_digit(in_[pos_++])) return std::unexpected(error_here("invalid number"));
      while (!at_end() && is_digit(in_[pos_])) ++pos_;
      fraction = true;
    }
    Number result;
    if (!fraction && !integral_overflow) {
      if (positive) {
        result.type = Number::Type::unsigned_int;
        result.u = significand;
        return result;
      }
      constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
      if (significand != 0 && significand <= min_magnitude) {
        result.type = Number::Type::signed_int;
        result.i = significand == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(significand);
        return result;
      }
      // "-0" and magnitudes beyond the signed range are floats.
    }
    result.type = Number::Type::floating;
    if (!check_range) return result;
    auto text = in_.substr(start, pos_ - start);
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      if (exceeds_range(text)) return std::unexpected(error_here("number out of range"));
      value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc{} || ptr != text.data() + text.size()) {
      return std::unexpected(error_here("invalid number"));
    }
    result.f = value;
    return result;
  }

  // Whether a number that does not convert is too large (rather than too
  // small, which reads as zero).
  static bool exceeds_range(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view exp_text = text.substr(e + 1);
      bool negative = !exp_text.empty() && exp_text.front() == '-';
      if (!exp_text.empty() && (exp_text.front() == '-' || exp_text.front() == '+')) {
        exp_text.remove_prefix(1);
      }
      for (char c : exp_text) {
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
      }
      if (negative) exponent = -exponent;
    }
    std::size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    std::string_view part = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    std::size_t lead = whole.find_first_not_of('0');
    long long magnitude = 0;
    if (lead != std::string_view::npos) {
      magnitude = static_cast<long long>(whole.size() - lead);
    } else {
      std::size_t first = part.find_first_not_of('0');
      if (first == std::string_view::npos) return false;  // zero
      magnitude = -static_cast<long long>(first);
    }
    return magnitude + exponent > 0;
  }

  // After the opening quote. Without `decode` (a skipped value) the string
  // is only checked to be JSON: its escapes are not decoded, so neither what
  // they stand for (a lone surrogate) nor whether the bytes are UTF-8
  // matters, and the answer is empty.
  Read<std::string> string(bool decode) {
    ++pos_;
    std::string out;
    std::size_t start = pos_;
    while (true) {
      while (pos_ < in_.size()) {
        unsigned char c = in_[pos_];
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
      unsigned char c = in_[pos_];
      if (c == '"') {
        if (decode) out.append(in_.substr(start, pos_ - start));
        ++pos_;
        if (decode && !shared::utf8_is_valid(out)) {
          return std::unexpected(error_here("invalid unicode code point"));
        }
        return out;
      }
      if (c == '\\') {
        if (decode) out.append(in_.substr(start, pos_ - start));
        ++pos_;
        if (auto st = escape(out, decode); !st) return std::unexpected(st.error());
        start = pos_;
        continue;
      }
      ++pos_;
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
  }

  Status escape(std::string& out, bool decode) {
    if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
    char c = in_[pos_++];
    if (!decode) {
      // Only the form counts: what a \u escape would stand for does not.
      if (c == 'u') {
        auto unit = hex4();
        if (!unit) return std::unexpected(unit.error());
        return {};
      }
      if (std::string_view(R"("\/bfnrt)").find(c) == std::string_view::npos) {
        return std::unexpected(error_here("invalid escape"));
      }
      return {};
    }
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return std::unexpected(error_here("invalid escape"));
    }
    auto first = hex4();
    if (!first) return std::unexpected(first.error());
    std::uint32_t unit = *first;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::unexpected(error_here("lone leading surrogate in hex escape"));
    }
    if (unit < 0xD800 || unit > 0xDBFF) {
      shared::utf8_append(out, unit);
      return {};
    }
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
      if (in_[pos_++] != expected) return std::unexpected(error_here("unexpected end of hex escape"));
    }
    auto second = hex4();
    if (!second) return std::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
      return std::unexpected(error_here("lone leading surrogate in hex escape"));
    }
    shared::utf8_append(out, 0x10000 + ((unit - 0xD800) << 10) + (*second - 0xDC00));
    return {};
  }

  Read<std::uint32_t> hex4() {
    if (in_.size() - pos_ < 4) {
      pos_ = in_.size();
      return std::unexpected(error_here("EOF while parsing a string"));
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(in_[pos_++]);
      if (digit < 0) return std::unexpected(error_here("invalid escape"));
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // Any value: built into a Json, checked exactly as building it would
  // (the same errors, positions and paths) without keeping it, or passed
  // over with only its form checked. Nesting is bounded, so the recursion
  // is too.
  enum class Mode { build, check, skip };

  Read<Json> value(Mode mode) {
    const bool build = mode == Mode::build;
    const bool decode = mode != Mode::skip;
    auto kind = peek();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
      case Kind::null: {
        if (auto st = read_null(); !st) return std::unexpected(st.error());
        return Json(nullptr);
      }
      case Kind::boolean: {
        auto b = read_bool();
        if (!b) return std::unexpected(b.error());
        return Json(*b);
      }
      case Kind::number: {
        auto n = number(decode);
        if (!n) return std::unexpected(n.error());
        if (!build) return Json();
        switch (n->type) {
          case Number::Type::unsigned_int: return Json(n->u);
          case Number::Type::signed_int: return Json(n->i);
          case Number::Type::floating: return Json(n->f);
        }
        return Json();
      }
      case Kind::string: {
        auto s = string(decode);
        if (!s) return std::unexpected(s.error());
        if (!build) return Json();
        return Json(std::move(*s));
      }
      case Kind::array: {
        if (auto st = enter(); !st) return std::unexpected(st.error());
        Json array = Json::array();
        for (std::size_t index = 0;; ++index) {
          auto more = next_element();
          if (!more) return std::unexpected(more.error());
          if (!*more) break;
          if (decode) push_index(index);
          auto element = value(mode);
          if (decode) pop();
          if (!element) return std::unexpected(element.error());
          if (build) array.push_back(std::move(*element));
        }
        if (auto st = end_array(); !st) return std::unexpected(st.error());
        return array;
      }
      case Kind::object: {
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
          if (build) object[**key] = std::move(*member);
        }
        if (auto st = end_object(); !st) return std::unexpected(st.error());
        return object;
      }
    }
    return Json();
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_left_ = nesting_limit;
  std::vector<bool> first_;
  std::vector<Segment> path_;
};

// A JSON value already in memory: the command arguments. No positions and
// no paths; a long array is refused by its element count.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const Json& value) : cur_(&value) {}

  Read<Kind> peek() override {
    switch (cur_->type()) {
      case Json::value_t::boolean: return Kind::boolean;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float: return Kind::number;
      case Json::value_t::string: return Kind::string;
      case Json::value_t::array: return Kind::array;
      case Json::value_t::object: return Kind::object;
      default: return Kind::null;
    }
  }

  Status read_null() override { return {}; }
  Read<bool> read_bool() override { return cur_->get<bool>(); }

  Read<Number> read_number() override {
    Number n;
    if (cur_->is_number_unsigned()) {
      n.u = cur_->get<std::uint64_t>();
    } else if (cur_->is_number_integer()) {
      auto v = cur_->get<std::int64_t>();
      if (v >= 0) {
        n.u = static_cast<std::uint64_t>(v);
      } else {
        n.type = Number::Type::signed_int;
        n.i = v;
      }
    } else {
      n.type = Number::Type::floating;
      n.f = cur_->get<double>();
    }
    return n;
  }

  Read<std::string> read_string() override { return cur_->get_ref<const std::string&>(); }
  Read<Json> read_json() override { return *cur_; }
  Status skip_value() override { return {}; }

  Status begin_array() override {
    frames_.push_back(Frame{cur_, 0, {}});
    return {};
  }

  Read<bool> next_element() override {
    Frame& frame = frames_.back();
    if (frame.index >= frame.container->size()) return false;
    cur_ = &(*frame.container)[frame.index++];
    return true;
  }

  Status end_array() override {
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.index < frame.container->size()) {
      return std::unexpected(data_error(fmt::format("invalid length {}, expected fewer elements in array",
                                                    frame.container->size())));
    }
    return {};
  }

  Status begin_object() override {
    frames_.push_back(Frame{cur_, 0, cur_->cbegin()});
    return {};
  }

  Read<std::optional<std::string>> next_key() override {
    Frame& frame = frames_.back();
    if (frame.it == frame.container->cend()) return std::optional<std::string>{};
    std::string key = frame.it.key();
    cur_ = &frame.it.value();
    ++frame.it;
    return std::optional<std::string>(std::move(key));
  }

  Status before_value() override { return {}; }

  Status end_object() override {
    frames_.pop_back();
    return {};
  }

  Read<std::string> describe_next() override {
    switch (*peek()) {
      case Kind::null: return std::string("null");
      case Kind::boolean: return std::string(cur_->get<bool>() ? "boolean `true`" : "boolean `false`");
      case Kind::number: return describe_number(*read_number());
      case Kind::string: return describe_string(cur_->get_ref<const std::string&>());
      case Kind::array: return std::string("sequence");
      case Kind::object: return std::string("map");
    }
    return std::string("null");
  }

  ReadError record_error(std::string message) override {
    ReadError error;
    error.message = std::move(message);
    return error;
  }
  void place(ReadError&) override {}
  void push_key(std::string_view) override {}
  void push_index(std::size_t) override {}
  void pop() override {}

 private:
  struct Frame {
    const Json* container;
    std::size_t index;
    Json::const_iterator it;
  };
  const Json* cur_;
  std::vector<Frame> frames_;
};

}  // namespace

std::unique_ptr<Source> value_source(const Json& value) { return std::make_unique<ValueSource>(value); }
std::unique_ptr<TextSource> text_source(std::string_view text) { return std::make_unique<TextReader>(text); }

}  // namespace vontrel::records::detail
