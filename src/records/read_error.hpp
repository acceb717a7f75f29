#pragma once
// A failed read of a record: the reader's message and, for JSON text, where
// the failure was found (line, column and the path of the failing value).
#include <cstddef>
#include <string>

namespace vontrel::records {

struct ReadError {
  enum class Kind {
    // The data does not fit the record (well-formed JSON or a JSON value).
    data,
    // The JSON text itself is broken (malformed, cut short, too deep).
    syntax,
  };

  Kind kind = Kind::data;
  std::string message;
  // Line counted from 1; 0 when the error has no position (JSON values).
  std::size_t line = 0;
  // Bytes of the line read when the failure was found.
  std::size_t column = 0;
  // Keys joined by ".", positions as "[n]"; empty at the record itself.
  std::string path;

  // "{message} at line {line} column {column}", or the message alone.
  std::string text() const;
  // The path, ": " and text() when there is a path; text() otherwise.
  std::string detail() const;
};

}  // namespace vontrel::records
