/*
 * Serves a JSON tree already in memory through the pull interface, and words the type messages for
 * strings and numbers. One cursor points at the value to be read next, and a stack holds a frame
 * for each array or object entered. next_element() and next_key() move the cursor to a child,
 * while the scalar reads take what it points at and leave it there. A container is entered while
 * the cursor is still on it, and each begin call needs its matching end call, because the
 * innermost frame is the one that moves.
 */
#include "records/value_source.hpp"

#include <unicode/uchar.h>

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

// A character that the messages show as an escape rather than as itself:
// controls, format characters, separators other than the space, surrogates,
// private use and unassigned code points.
bool shown_escaped(char32_t c, bool first) {
  // The plain space is itself a U_SPACE_SEPARATOR, so it must leave before the switch; a no-break
  // space (U+00A0) goes on and is escaped.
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
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (shown_escaped(c, first)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (step.valid) {
          out += raw;
        } else {
          shared::utf8_append(out, c);
        }
    }
    // Cleared after one step, so a combining U+0301 is escaped at the start of the text but copied
    // as it is after an "e".
    first = false;
  }
  out += '"';
  return out;
}

std::string describe_number(const Number& number) {
  switch (number.type) {
    case Number::Type::unsigned_int:
      return fmt::format("integer `{}`", number.u);
    case Number::Type::signed_int:
      return fmt::format("integer `{}`", number.i);
    case Number::Type::floating:
      break;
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
  // A failure to describe the value takes the place of the type message; a scalar is already taken
  // afterwards.
  if (!found) return found.error();
  return data_error(fmt::format("invalid type: {}, expected {}", *found, expected));
}

namespace {

// A JSON value already in memory (a stored value, a decoded answer). No positions and
// no paths; a long array is refused by its element count.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const Json& value) : cur_(&value) {}

  Read<Kind> peek() override {
    switch (cur_->type()) {
      case Json::value_t::boolean:
        return Kind::boolean;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        return Kind::number;
      case Json::value_t::string:
        return Kind::string;
      case Json::value_t::array:
        return Kind::array;
      case Json::value_t::object:
        return Kind::object;
      // Binary and discarded values land here along with null. No branch fails, which is why
      // describe_next() may dereference the result unchecked.
      default:
        return Kind::null;
    }
  }

  Status read_null() override { return {}; }
  Read<bool> read_bool() override { return cur_->get<bool>(); }

  Read<Number> read_number() override {
    Number n;
    // is_number_integer() is also true for unsigned values, so this test has to come first;
    // otherwise 18446744073709551615 would be read as -1.
    if (cur_->is_number_unsigned()) {
      n.u = cur_->get<std::uint64_t>();
    } else if (cur_->is_number_integer()) {
      auto v = cur_->get<std::int64_t>();
      // A value stored as signed 5 is handed on as unsigned 5, which keeps to the rule that i is
      // always negative.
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
    // The index moves on with the cursor, so it counts the elements handed out; end_array() relies
    // on that.
    cur_ = &(*frame.container)[frame.index++];
    return true;
  }

  Status end_array() override {
    // Copied, since pop_back() would leave a reference dangling and the message still needs the
    // size. After two of three elements the index is 2, and 2 < 3 gives "invalid length 3"; the
    // frame is gone in that case too.
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.index < frame.container->size()) {
      return std::unexpected(
          data_error(fmt::format("invalid length {}, expected fewer elements in array", frame.container->size())));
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
    // Key and value are both taken before the iterator advances, since afterwards it stands on the
    // next entry. The cursor is already on the value here, which leaves before_value() nothing to
    // do.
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
      case Kind::null:
        return std::string("null");
      case Kind::boolean:
        return std::string(cur_->get<bool>() ? "boolean `true`" : "boolean `false`");
      case Kind::number:
        return describe_number(*read_number());
      case Kind::string:
        return describe_string(cur_->get_ref<const std::string&>());
      case Kind::array:
        return std::string("sequence");
      case Kind::object:
        return std::string("map");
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
  // The container is kept because the cursor leaves it for its children. Arrays advance index and
  // leave the iterator empty; objects advance the iterator and leave index at 0.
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

}  // namespace vontrel::records::detail
