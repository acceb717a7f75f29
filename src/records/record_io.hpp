#pragma once
// The records library, in the order a request's bytes become a record and a
// reply's record becomes text.
// Open first: this file, then record_core.hpp.
//   value_source, json_text, read_error: JSON read as it comes, or a value
//   in memory, behind one pull interface, with the limits and the place of a
//   failure; json_tokenizer and json_syntax: the text's tokens and their
//   fixed fault texts, under text_reader, the pull reader over text;
//   json_answer: an outside answer checked once and read in place, and
//   answer_envelope: its rows, document and paging found where they are;
//   http_body: a route's body or query string read into its record
//   record_io (this file), record_core, plain_values: each record's fields
//   declared once, and the reading and writing made from them
//   api_bodies, query_records, localdb_requests, output_requests,
//   bill_maintenance_records, receipt_payment, plu_batch: the records of the
//   routes and commands; stored_records: bytes that never pass through the
//   front end; replies: the reply records
//   row_ordering: the orders of JSON row lists
//   json_reader_fuzz: the JSON reader under the fuzzer
//
// Reading and writing of every request and reply record. Each record type's
// header declares the struct; its .cpp file declares the fields once (keys,
// order, defaults) and makes these operations available for it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/read_error.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

// What may follow a record read from JSON text.
enum class TextEnd {
  // Nothing after the first complete value is looked at (request bodies).
  anything,
  // Only white space; anything else fails with "trailing characters"
  // (stored files, terminal frames).
  white_space,
};

// A record from a JSON value (a command argument): the reader's message, no
// position. An array longer than the record fails with "invalid length {},
// expected fewer elements in array".
template <class R>
Result<R> read_from_value(const Json& value);

// A record from one command argument's JSON text, checked already as a whole
// (check_json_text): the messages of read_from_value, no position. The
// text of a long byte array is read straight into its bytes.
template <class R>
Result<R> read_from_argument(std::string_view text);

// The same from text the reader may write over: a byte array of the type
// ArgumentBytes takes its bytes into the room of its own text, so that the
// text and the bytes read from it never stand side by side (a database
// restored from the page would otherwise hold both). The text is left
// unfit to read again, and must outlive the record.
template <class R>
Result<R> read_from_writable_argument(std::span<char> text);

// A byte array read from an argument: in its text's room when read by
// read_from_writable_argument, else bytes of its own.
class ArgumentBytes {
 public:
  ArgumentBytes() = default;
  explicit ArgumentBytes(std::vector<std::uint8_t> own) : own_(std::move(own)), bytes_(own_) {}
  explicit ArgumentBytes(std::span<const std::uint8_t> in_text) : bytes_(in_text) {}
  // A moved vector keeps its buffer, so the view stays on it.
  ArgumentBytes(ArgumentBytes&&) noexcept = default;
  ArgumentBytes& operator=(ArgumentBytes&&) noexcept = default;
  ArgumentBytes(const ArgumentBytes&) = delete;
  ArgumentBytes& operator=(const ArgumentBytes&) = delete;

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  // Whether the bytes are in the text's room (else their own).
  bool in_text() const { return !bytes_.empty() && own_.empty(); }

 private:
  std::vector<std::uint8_t> own_;
  std::span<const std::uint8_t> bytes_;
};

// A record from JSON text, with positions and value paths in the error.
template <class R>
std::expected<R, ReadError> read_from_text(std::string_view text, TextEnd end);

// A record from a URL query string (form-encoded pairs).
template <class R>
Result<R> read_from_query(std::string_view query);

// A reply record as a JSON object, keys in declared order, every key present.
template <class R>
Json to_json(const R& record);

// The same as compact JSON text.
template <class R>
std::string to_json_text(const R& record);

// A plain value (text, boolean, number, list) from a JSON value, with the
// record reader's messages: for command arguments that are not records.
template <class T>
Result<T> read_plain_value(const Json& value);

}  // namespace vontrel::records
