#pragma once
// How a record's .cpp file declares its fields once and gets the reading
// and writing operations of record_io.hpp for it. Include only in .cpp
// files of this folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record_io.hpp"
#include "records/value_source.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::records::detail {

enum class Presence {
  required,
  // An optional value: an absent key gives none.
  optional,
  // An absent key leaves the member's default (its initializer).
  defaulted,
};

struct FieldSpec;
using FieldRead = Status (*)(Source&, void* record, const FieldSpec&);
using FieldWrite = Json (*)(const void* record);
// A field from one query value as it stands in the query (still encoded);
// the message on failure.
using FieldReadText = std::expected<void, std::string> (*)(std::string_view, void* record);

struct FieldSpec {
  std::string_view key;
  // A second key accepted on reading, never written.
  std::string_view alias;
  Presence presence = Presence::required;
  // The expectation of a whole number when it is not the type's own name.
  std::string_view integer_name;
  FieldRead read = nullptr;
  FieldWrite write = nullptr;
  FieldReadText read_text = nullptr;
};

struct RecordSpec {
  std::string_view name;
  std::vector<FieldSpec> fields;

  // "struct Name"
  std::string record_text() const;
  // "struct Name with N elements" (" element" for one field)
  std::string length_text() const;
};

// `record` must point at an object of the type `layout` describes, already
// default-initialized; a failed read leaves it partly filled, so callers
// drop it. Reads an object (keys in any order) or an array (fields in
// order); anything else is "invalid type: ..., expected struct Name".
Status read_record(Source& source, const RecordSpec& layout, void* record);
// Every field, under its key, in the layout's order; never fails.
Json write_record(const RecordSpec& layout, const void* record);
// From an undecoded query string ("a=1&b=x"): unknown keys are passed over,
// a repeated field fails with "duplicate field `{}`" and an absent required
// one with "missing field `{}`". Only string and unsigned fields can be
// read this way.
std::expected<void, std::string> read_query_record(const RecordSpec& layout, std::string_view query, void* record);

// ---- value readers -------------------------------------------------------
// Each takes one value from the source into `out` or fails with the
// source's "invalid type"/"invalid value" error, `out` then unspecified.
// integer_name is the expectation a whole-number message names, when not
// the type's own; the unsigned readers refuse negative and too large values.

Status read_value(Source& s, std::string& out, std::string_view integer_name);
Status read_value(Source& s, bool& out, std::string_view integer_name);
Status read_value(Source& s, double& out, std::string_view integer_name);
Status read_value(Source& s, std::uint8_t& out, std::string_view integer_name);
Status read_value(Source& s, std::uint16_t& out, std::string_view integer_name);
Status read_value(Source& s, std::uint32_t& out, std::string_view integer_name);
Status read_value(Source& s, std::uint64_t& out, std::string_view integer_name);
Status read_value(Source& s, std::int64_t& out, std::string_view integer_name);
Status read_value(Source& s, Json& out, std::string_view integer_name);
Status read_value(Source& s, std::filesystem::path& out, std::string_view integer_name);
Status read_value(Source& s, std::map<std::string, std::string>& out, std::string_view integer_name);
Status read_value(Source& s, ArgumentBytes& out, std::string_view integer_name);

// The templates are declared before any is defined, so that each finds the
// others whatever the nesting (optional lists of records and so on).
template <class T>
Status read_value(Source& s, std::optional<T>& out, std::string_view integer_name);
template <class T>
Status read_value(Source& s, std::vector<T>& out, std::string_view integer_name);
template <class R>
requires requires { record_spec(std::type_identity<R>{}); }
Status read_value(Source& s, R& out, std::string_view);
// Writers give the value's JSON; none fails. None is written as null.
template <class T>
Json write_value(const std::optional<T>& v);
template <class T>
Json write_value(const std::vector<T>& v);
template <class R>
requires requires { record_spec(std::type_identity<R>{}); }
Json write_value(const R& v);
Json write_value(const std::map<std::string, std::string>& v);
// Bytes are kept as bytes (one a byte, not one value each) and written as
// an array of their decimal values.
Json write_value(const std::vector<std::uint8_t>& v);
Json write_value(const ArgumentBytes& v);

template <class T>
Status read_value(Source& s, std::optional<T>& out, std::string_view integer_name) {
  auto kind = s.peek();
  if (kind && *kind == Kind::null) {
    out.reset();
    return s.read_null();
  }
  T value{};
  if (auto st = read_value(s, value, integer_name); !st) return st;
  out = std::move(value);
  return {};
}

template <class T>
Status read_value(Source& s, std::vector<T>& out, std::string_view integer_name) {
  auto kind = s.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::array) return std::unexpected(s.invalid_type("a sequence"));
  out.clear();
  // Bytes get their room at once: a database's worth grown by doubling
  // would hold twice its size at the last step. The hint is at most the
  // text's length.
  if constexpr (std::is_same_v<T, std::uint8_t>) out.reserve(s.array_length_hint());
  if (auto st = s.begin_array(); !st) return st;
  for (std::size_t index = 0;; ++index) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      std::uint8_t run[4096];
      for (std::size_t taken; (taken = s.read_plain_bytes(run, sizeof run)) != 0; index += taken)
        out.insert(out.end(), run, run + taken);
    }
    auto more = s.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    T element{};
    s.push_index(index);
    auto st = read_value(s, element, integer_name);
    s.pop();
    if (!st) return st;
    out.push_back(std::move(element));
  }
  return s.end_array();
}

// A nested record: any type with a record_spec overload.
template <class R>
requires requires { record_spec(std::type_identity<R>{}); }
Status read_value(Source& s, R& out, std::string_view) {
  return read_record(s, record_spec(std::type_identity<R>{}), &out);
}

// ---- value writers -------------------------------------------------------

inline Json write_value(const std::string& v) { return v; }
inline Json write_value(bool v) { return v; }
inline Json write_value(double v) { return v; }
inline Json write_value(std::uint8_t v) { return v; }
inline Json write_value(std::uint16_t v) { return v; }
inline Json write_value(std::uint32_t v) { return v; }
inline Json write_value(std::uint64_t v) { return v; }
inline Json write_value(std::int64_t v) { return v; }
inline Json write_value(const Json& v) { return v; }
inline Json write_value(const std::filesystem::path& v) { return v.string(); }

template <class T>
Json write_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  return write_value(*v);
}

template <class T>
Json write_value(const std::vector<T>& v) {
  Json array = Json::array();
  for (const auto& element : v) array.push_back(write_value(element));
  return array;
}

template <class R>
requires requires { record_spec(std::type_identity<R>{}); }
Json write_value(const R& v) { return write_record(record_spec(std::type_identity<R>{}), &v); }

// ---- query values --------------------------------------------------------

// A query value as it stands (percent- and plus-encoded): text decoded with
// bad UTF-8 replaced, or an unsigned decimal. The message on failure.
std::expected<void, std::string> read_query_value(std::string_view text, std::string& out);
std::expected<void, std::string> read_query_value(std::string_view text, std::uint64_t& out);

template <class T>
std::expected<void, std::string> read_query_value(std::string_view text, std::optional<T>& out) {
  T value{};
  if (auto st = read_query_value(text, value); !st) return st;
  out = std::move(value);
  return {};
}

// ---- field declaration ---------------------------------------------------

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Record = C;
  using Type = T;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// The FieldSpec entry points of one member; `record` points at its class.
template <auto Member>
Status read_member(Source& s, void* record, const FieldSpec& layout) {
  using Traits = MemberTraits<decltype(Member)>;
  return read_value(s, static_cast<typename Traits::Record*>(record)->*Member, layout.integer_name);
}

template <auto Member>
Json write_member(const void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  return write_value(static_cast<const typename Traits::Record*>(record)->*Member);
}

template <auto Member>
std::expected<void, std::string> read_member_text(std::string_view text, void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  return read_query_value(text, static_cast<typename Traits::Record*>(record)->*Member);
}

struct FieldOptions {
  // The absent key leaves the member's initializer in place.
  bool has_default = false;
  std::string_view alias;
  std::string_view integer_name;
};

template <class T>
inline constexpr bool is_query_value = std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t> ||
                                       std::is_same_v<T, std::optional<std::string>> ||
                                       std::is_same_v<T, std::optional<std::uint64_t>>;

// The field description of one member under `key`: an optional member is optional, one
// with_default() keeps its initializer when absent, any other is required.
// key and the options' texts must outlive the description (string literals).
template <auto Member>
FieldSpec field(std::string_view key, FieldOptions options = {}) {
  using Type = typename MemberTraits<decltype(Member)>::Type;
  FieldSpec layout;
  layout.key = key;
  layout.alias = options.alias;
  layout.integer_name = options.integer_name;
  layout.presence = is_optional<Type>     ? Presence::optional
                    : options.has_default ? Presence::defaulted
                                          : Presence::required;
  layout.read = &read_member<Member>;
  layout.write = &write_member<Member>;
  if constexpr (is_query_value<Type>) layout.read_text = &read_member_text<Member>;
  return layout;
}

// The options a record's field table uses.
inline FieldOptions with_default() {
  FieldOptions options;
  options.has_default = true;
  return options;
}
inline FieldOptions with_alias(std::string_view alias) {
  FieldOptions options;
  options.alias = alias;
  return options;
}
inline FieldOptions expecting(std::string_view integer_name) {
  FieldOptions options;
  options.integer_name = integer_name;
  return options;
}

}  // namespace vontrel::records::detail

namespace vontrel::records {

// The definitions of record_io.hpp's operations; their contracts are stated
// there.
template <class R>
Result<R> read_from_value(const Json& value) {
  R record{};
  auto source = detail::value_source(value);
  auto st = detail::read_record(*source, record_spec(std::type_identity<R>{}), &record);
  if (!st) return fail(std::move(st.error().message));
  return record;
}

template <class R>
Result<R> read_from_argument(std::string_view text) {
  R record{};
  auto source = detail::argument_source(text);
  auto st = detail::read_record(*source, record_spec(std::type_identity<R>{}), &record);
  if (!st) return fail(std::move(st.error().message));
  return record;
}

template <class R>
Result<R> read_from_writable_argument(std::span<char> text) {
  R record{};
  auto source = detail::writable_argument_source(text);
  auto st = detail::read_record(*source, record_spec(std::type_identity<R>{}), &record);
  if (!st) return fail(std::move(st.error().message));
  return record;
}

template <class R>
std::expected<R, ReadError> read_from_text(std::string_view text, TextEnd end) {
  R record{};
  auto source = detail::text_source(text);
  auto st = detail::read_record(*source, record_spec(std::type_identity<R>{}), &record);
  if (!st) return std::unexpected(std::move(st.error()));
  if (end == TextEnd::white_space) {
    if (auto rest = source->end_white_space(); !rest) return std::unexpected(rest.error());
  }
  return record;
}

template <class R>
Result<R> read_from_query(std::string_view query) {
  R record{};
  auto st = detail::read_query_record(record_spec(std::type_identity<R>{}), query, &record);
  if (!st) return fail(std::move(st.error()));
  return record;
}

template <class T>
Result<T> read_plain_value(const Json& value) {
  T out{};
  auto source = detail::value_source(value);
  auto st = detail::read_value(*source, out, {});
  if (!st) return fail(std::move(st.error().message));
  return out;
}

template <class R>
Json to_json(const R& record) {
  return detail::write_record(record_spec(std::type_identity<R>{}), &record);
}

template <class R>
std::string to_json_text(const R& record) {
  return shared::to_compact_json(to_json(record));
}

}  // namespace vontrel::records

// Makes the operations of record_io.hpp available for a record type.
#define VONTREL_RECORD_READ(R)                                              \
  template ::vontrel::Result<R> read_from_value<R>(const ::vontrel::Json&); \
  template ::vontrel::Result<R> read_from_argument<R>(std::string_view);    \
  template std::expected<R, ReadError> read_from_text<R>(std::string_view, TextEnd);
#define VONTREL_RECORD_READ_WRITABLE(R) template ::vontrel::Result<R> read_from_writable_argument<R>(std::span<char>);
#define VONTREL_RECORD_READ_WRITABLE(R) template ::vontrel::Result<R> read_from_writable_argument<R>(std::span<char>);
#define VONTREL_RECORD_WRITE(R)                  \
  template ::vontrel::Json to_json<R>(const R&); \
  template std::string to_json_text<R>(const R&);
#define VONTREL_PLAIN_VALUE(T) template ::vontrel::Result<T> read_plain_value<T>(const ::vontrel::Json&);
#define VONTREL_RECORD_QUERY(R) template ::vontrel::Result<R> read_from_query<R>(std::string_view);
