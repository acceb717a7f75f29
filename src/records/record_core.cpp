/*
 * Moves records between JSON, URL queries and memory by walking a table of field descriptions
 * instead of knowing any struct. read_record looks at the next value and hands it to the array or
 * the object reader; both call each field's read pointer, which leads back to the read_value
 * overloads, and from there to read_record again for a nested record. The Source carries the
 * reading position and the path of the current value, so its calls must come in grammar order and
 * each push needs its pop. Queries take a separate route with plain string errors, and writing
 * walks the same table the other way.
 */
#include "records/record_core.hpp"

#include <limits>

#include <fmt/format.h>

#include "shared/percent_decoding.hpp"
#include "shared/utf8.hpp"

namespace vontrel::records::detail {

std::string RecordSpec::record_text() const { return fmt::format("struct {}", name); }

std::string RecordSpec::length_text() const {
  return fmt::format("struct {} with {} {}", name, fields.size(), fields.size() == 1 ? "element" : "elements");
}

namespace {

// The largest size_t, which no index into a field list reaches; 0 could not serve, being the first
// field.
constexpr std::size_t no_field = static_cast<std::size_t>(-1);

// Fields are tried in declared order and the first match wins. The test for an empty alias
// matters: without it an input key "" would match the first field declared without an alias.
std::size_t find_field(const RecordSpec& layout, std::string_view key) {
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const FieldSpec& field = layout.fields[i];
    if (field.key == key || (!field.alias.empty() && field.alias == key)) return i;
  }
  return no_field;
}

// A failure of the record as a whole is placed after its closing bracket,
// which is passed first whatever it holds.
ReadError record_failure(Source& s, std::string message, bool array) {
  ReadError error = s.record_error(std::move(message));
  // The result of the closing call is dropped on purpose: it only moves the reader on, and the
  // record's own failure is the one to report.
  if (array) {
    (void)s.end_array();
  } else {
    (void)s.end_object();
  }
  s.place(error);
  return error;
}

// The loop runs over the fields, not the elements, so element i always goes to field i. Elements
// beyond the last field are not read here; end_array meets them and decides.
Status read_array_form(Source& s, const RecordSpec& layout, void* record) {
  if (auto st = s.begin_array(); !st) return st;
  for (std::size_t index = 0; index < layout.fields.size(); ++index) {
    const FieldSpec& field = layout.fields[index];
    auto more = s.next_element();
    if (!more) return std::unexpected(more.error());
    // After the end is found, the loop still runs for the remaining fields, so next_element has to
    // go on answering that nothing is left.
    if (!*more) {
      // Only fields with a default may be left out at the end.
      if (field.presence == Presence::defaulted) continue;
      // With three fields and two elements given, index is 2: "invalid length 2, expected struct
      // Name with 3 elements". An optional field fails here too, although the object form lets it
      // be absent.
      return std::unexpected(
          record_failure(s, fmt::format("invalid length {}, expected {}", index, layout.length_text()), true));
    }
    s.push_index(index);
    auto st = field.read(s, record, field);
    // Popped before the status is looked at, so that the path is restored on failure as well.
    s.pop();
    if (!st) return st;
  }
  return s.end_array();
}

Status read_object_form(Source& s, const RecordSpec& layout, void* record) {
  if (auto st = s.begin_object(); !st) return st;
  // One flag a field, by table index. A key and its alias share the flag, so giving both counts as
  // a duplicate.
  std::vector<bool> given(layout.fields.size(), false);
  while (true) {
    auto key = s.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::size_t index = find_field(layout, **key);
    // An unknown key is no error, but its value must still be consumed, or next_key would start in
    // the middle of the pair.
    if (index == no_field) {
      if (auto st = s.before_value(); !st) return st;
      s.push_key(**key);
      auto st = s.skip_value();
      s.pop();
      if (!st) return st;
      continue;
    }
    const FieldSpec& field = layout.fields[index];
    if (given[index]) {
      // Raised before the value is read. The message names the field's main key even when the
      // repeat came in under the alias.
      return std::unexpected(record_failure(s, fmt::format("duplicate field `{}`", field.key), false));
    }
    given[index] = true;
    if (auto st = s.before_value(); !st) return st;
    s.push_key(**key);
    auto st = field.read(s, record, field);
    s.pop();
    if (!st) return st;
  }
  // Reports the first missing required field in declared order. Absent optional and defaulted
  // fields keep what the record held on entry, which is why it must come in default-initialized.
  for (std::size_t index = 0; index < layout.fields.size(); ++index) {
    if (given[index] || layout.fields[index].presence != Presence::required) continue;
    return std::unexpected(record_failure(s, fmt::format("missing field `{}`", layout.fields[index].key), false));
  }
  return s.end_object();
}

// Percent escapes decoded (a malformed one kept as written), and "+" as a
// blank when `plus_is_blank`; the bytes are then read as UTF-8, lossily.
std::string form_decode(std::string_view text, bool plus_is_blank) {
  return shared::utf8_lossy(*shared::percent_decode(text, {.plus_is_blank = plus_is_blank}));
}

// A number's type is judged before its size. For a std::uint8_t, 255 is stored, 256 and -1 end in
// "invalid value" below the switch, and a floating number is an "invalid type".
template <class T>
Status read_unsigned(Source& s, T& out, std::string_view name) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::number) return std::unexpected(s.invalid_type(name));
  auto number = s.read_number();
  if (!number) return std::unexpected(number.error());
  switch (number->type) {
    case Number::Type::unsigned_int:
      // Compared in 64 bits before the cast, so a large number is refused rather than cut down to
      // its low bits.
      if (number->u <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(number->u);
        return {};
      }
      break;
    case Number::Type::signed_int:
      break;
    case Number::Type::floating:
      return std::unexpected(
          s.data_error(fmt::format("invalid type: {}, expected {}", describe_number(*number), name)));
  }
  return std::unexpected(s.data_error(fmt::format("invalid value: {}, expected {}", describe_number(*number), name)));
}

}  // namespace

// The peek leaves the value in place, so the chosen form still finds its opening bracket.
Status read_record(Source& s, const RecordSpec& layout, void* record) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::array) return read_array_form(s, layout, record);
  if (*kind == Kind::object) return read_object_form(s, layout, record);
  return std::unexpected(s.invalid_type(layout.record_text()));
}

Json write_record(const RecordSpec& layout, const void* record) {
  Json object = Json::object();
  for (const FieldSpec& field : layout.fields) object[std::string(field.key)] = field.write(record);
  return object;
}

// Each field of the layout needs a read_text; field() sets it only for the types of
// is_query_value. Pairs are handled from left to right, and the first failure ends the reading.
std::expected<void, std::string> read_query_record(const RecordSpec& layout, std::string_view query, void* record) {
  std::vector<bool> given(layout.fields.size(), false);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop after this pair.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Skips the empty pieces of "a=1&&b=x" or of a trailing "&".
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq), true);
    // Only the first "=" splits: "a=b=c" gives the value "b=c", and a bare "a" gives an empty one.
    // The value is passed on still encoded, because text and numbers treat "+" differently.
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    std::size_t index = find_field(layout, key);
    if (index == no_field) continue;
    const FieldSpec& field = layout.fields[index];
    if (given[index]) return std::unexpected(fmt::format("duplicate field `{}`", field.key));
    given[index] = true;
    if (auto st = field.read_text(value, record); !st) return st;
  }
  for (std::size_t index = 0; index < layout.fields.size(); ++index) {
    if (given[index] || layout.fields[index].presence != Presence::required) continue;
    return std::unexpected(fmt::format("missing field `{}`", layout.fields[index].key));
  }
  return {};
}

Status read_value(Source& s, std::string& out, std::string_view) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::string) return std::unexpected(s.invalid_type("a string"));
  auto text = s.read_string();
  if (!text) return std::unexpected(text.error());
  out = std::move(*text);
  return {};
}

Status read_value(Source& s, bool& out, std::string_view) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::boolean) return std::unexpected(s.invalid_type("a boolean"));
  auto value = s.read_bool();
  if (!value) return std::unexpected(value.error());
  out = *value;
  return {};
}

// Takes every number type. Whole numbers beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
Status read_value(Source& s, double& out, std::string_view) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::number) return std::unexpected(s.invalid_type("f64"));
  auto number = s.read_number();
  if (!number) return std::unexpected(number.error());
  switch (number->type) {
    case Number::Type::unsigned_int:
      out = static_cast<double>(number->u);
      break;
    case Number::Type::signed_int:
      out = static_cast<double>(number->i);
      break;
    case Number::Type::floating:
      out = number->f;
      break;
  }
  return {};
}

// The four unsigned overloads differ only in the range of T and in the type name used when the
// field sets no integer_name.
Status read_value(Source& s, std::uint8_t& out, std::string_view name) {
  return read_unsigned(s, out, name.empty() ? "u8" : name);
}
Status read_value(Source& s, std::uint16_t& out, std::string_view name) {
  return read_unsigned(s, out, name.empty() ? "u16" : name);
}
Status read_value(Source& s, std::uint32_t& out, std::string_view name) {
  return read_unsigned(s, out, name.empty() ? "u32" : name);
}
Status read_value(Source& s, std::uint64_t& out, std::string_view name) {
  return read_unsigned(s, out, name.empty() ? "u64" : name);
}

Status read_value(Source& s, std::int64_t& out, std::string_view name) {
  if (name.empty()) name = "i64";
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::number) return std::unexpected(s.invalid_type(name));
  auto number = s.read_number();
  if (!number) return std::unexpected(number.error());
  switch (number->type) {
    case Number::Type::unsigned_int:
      // The limit is cast to unsigned so both sides compare alike: 9223372036854775807 fits,
      // 9223372036854775808 is an "invalid value".
      if (number->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(number->u);
        return {};
      }
      return std::unexpected(
          s.data_error(fmt::format("invalid value: {}, expected {}", describe_number(*number), name)));
    case Number::Type::signed_int:
      out = number->i;
      return {};
    case Number::Type::floating:
      break;
  }
  return std::unexpected(s.data_error(fmt::format("invalid type: {}, expected {}", describe_number(*number), name)));
}

// No check of the kind: any JSON value is accepted, null included.
Status read_value(Source& s, Json& out, std::string_view) {
  auto value = s.read_json();
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

Status read_value(Source& s, std::filesystem::path& out, std::string_view) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::string) return std::unexpected(s.invalid_type("path string"));
  auto text = s.read_string();
  if (!text) return std::unexpected(text.error());
  out = std::filesystem::path(std::move(*text));
  return {};
}

// The elements are read as a byte list's are (the same messages); element
// i's byte goes to the array's text at i, which the reader has passed by
// then: the array's text holds at least its bracket and a digit an element
// before it.
Status read_value(Source& s, ArgumentBytes& out, std::string_view integer_name) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  // Taken before begin_array, while the array's own bracket still belongs to the rest of the text.
  const std::span<char> room = *kind == Kind::array ? s.writable_rest() : std::span<char>();
  // Reached for a value that is no array and for a source that offers no room. The vector reader
  // serves both, and gives the "a sequence" error for the first.
  if (room.empty()) {
    std::vector<std::uint8_t> own;
    if (auto st = read_value(s, own, integer_name); !st) return st;
    out = ArgumentBytes(std::move(own));
    return {};
  }
  if (auto st = s.begin_array(); !st) return st;
  // For "[1,2]" the byte 1 replaces the bracket and the byte 2 replaces the digit "1", both
  // already read.
  auto* bytes = reinterpret_cast<std::uint8_t*>(room.data());
  std::size_t count = 0;
  for (;; ++count) {
    // Takes a run of plain elements at once and moves count past it. Whatever stops the run, the
    // closing bracket or an element needing the full reader and its error, is left to the steps
    // below.
    count += s.read_plain_bytes(bytes + count, room.size() - count);
    auto more = s.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::uint8_t element = 0;
    s.push_index(count);
    auto st = read_value(s, element, integer_name);
    s.pop();
    if (!st) return st;
    bytes[count] = element;
  }
  if (auto st = s.end_array(); !st) return st;
  // A view, not a copy, set only once the array has closed properly. For "[]" the view is empty
  // and in_text() answers false.
  out = ArgumentBytes(std::span<const std::uint8_t>(bytes, count));
  return {};
}

Status read_value(Source& s, std::map<std::string, std::string>& out, std::string_view) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::object) return std::unexpected(s.invalid_type("a map"));
  if (auto st = s.begin_object(); !st) return st;
  // Entries already in the map would otherwise mix with those read.
  out.clear();
  while (true) {
    auto key = s.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (auto st = s.before_value(); !st) return st;
    std::string value;
    s.push_key(**key);
    auto st = read_value(s, value, {});
    s.pop();
    if (!st) return st;
    // A name given twice keeps the value given last.
    out[**key] = std::move(value);
  }
  return s.end_object();
}

Json write_value(const std::map<std::string, std::string>& v) {
  Json object = Json::object();
  for (const auto& [key, value] : v) object[key] = value;
  return object;
}

Json write_value(const std::vector<std::uint8_t>& v) { return Json::binary(v); }
Json write_value(const ArgumentBytes& v) {
  // Copied, since the bytes may lie in the argument's text while Json::binary takes a vector of
  // its own.
  return Json::binary(std::vector<std::uint8_t>(v.bytes().begin(), v.bytes().end()));
}

std::expected<void, std::string> read_query_value(std::string_view raw, std::string& out) {
  out = form_decode(raw, true);
  return {};
}

// A number keeps a literal "+" as its sign ("since=+12" reads 12) rather
// than turning it into a blank that no number could start with.
std::expected<void, std::string> read_query_value(std::string_view raw, std::uint64_t& out) {
  std::string decoded = form_decode(raw, false);
  std::string_view text = decoded;
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  // One sign at most is dropped. "+" alone then has no digits and fails as an invalid digit, not
  // as an empty string; "++1" and "-1" fail in the loop.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, as the product itself could wrap around. With value
    // 1844674407370955161, the digit 5 passes and gives the maximum 18446744073709551615; for the
    // digit 6 the bound drops to 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
    value = value * 10 + digit;
  }
  out = value;
  return {};
}

}  // namespace vontrel::records::detail
