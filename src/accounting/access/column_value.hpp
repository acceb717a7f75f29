#pragma once
// Values that travel between the program and the accounting database: the
// value of a fetched column, and the same kinds as statement parameters.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vontrel::accounting {

// Date and time with the server's resolution of 1/10000 second.
struct Timestamp {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t fraction = 0;  // in 1/10000 s, 0..9999
  bool operator==(const Timestamp&) const = default;
};

// Bytes of a binary value (a BLOB of sub-type 0).
struct Binary {
  std::string bytes;
  bool operator==(const Binary&) const = default;
};

// One of: null, text, integer, float, timestamp, binary, boolean.
struct ColumnValue {
  using Storage = std::variant<std::monostate, std::string, std::int64_t, double, Timestamp, Binary, bool>;
  Storage value;

  ColumnValue() = default;
  ColumnValue(std::monostate) {}                                         // NOLINT
  ColumnValue(std::string text) : value(std::move(text)) {}              // NOLINT
  ColumnValue(const char* text) : value(std::string(text)) {}            // NOLINT
  ColumnValue(std::int64_t number) : value(number) {}                    // NOLINT
  ColumnValue(int number) : value(static_cast<std::int64_t>(number)) {}  // NOLINT
  ColumnValue(double number) : value(number) {}                          // NOLINT
  ColumnValue(Timestamp stamp) : value(stamp) {}                         // NOLINT
  ColumnValue(Binary bytes) : value(std::move(bytes)) {}                 // NOLINT
  ColumnValue(bool flag) : value(flag) {}                                // NOLINT

  // Each accessor answers a pointer into this value when it holds that kind,
  // else null; the pointer lives as long as the value stays unchanged. No
  // accessor converts: an integer column is never text().
  bool is_null() const { return std::holds_alternative<std::monostate>(value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
  const double* floating() const { return std::get_if<double>(&value); }
  const Timestamp* timestamp() const { return std::get_if<Timestamp>(&value); }
  const Binary* binary() const { return std::get_if<Binary>(&value); }
  const bool* boolean() const { return std::get_if<bool>(&value); }
  bool operator==(const ColumnValue&) const = default;
};

// A statement parameter takes the same kinds as a column: text, integer,
// floating, BLOB (Binary), boolean, timestamp or null. A text bound to a
// BLOB column is written as a text BLOB.
using SqlParam = ColumnValue;

// A fetched column: its name is the select list's alias (the column name
// when none), valid UTF-8, as the server sends it (upper case unless quoted).
struct Column {
  std::string name;
  ColumnValue value;
};
// A row's columns in select order; names may repeat (two unaliased
// expressions), so find a column by name only where the select list is known.
using Row = std::vector<Column>;

}  // namespace vontrel::accounting
