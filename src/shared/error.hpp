#pragma once
// The shared library, the ground every other library stands on.
// Open first: this file, then json.hpp and reply.hpp.
//   error (this file): errors as values, the exact text a user reads
//   json, json_writer, json_value_text, json_fields, json_readers,
//   json_flags: the JSON value, its one compact writer and the readers of
//   single members of rows and bodies
//   reply, answer_text, reply_envelope, envelope_rows: a command's one
//   answer, its text written as a reader asks for it, and the envelopes
//   outside services wrap their rows in
//   ascii, case_mapping, utf8, grapheme_clusters, white_space, number_text,
//   text_tests, utc_time_text: text, letter case, where a character ends,
//   numbers and moments as text
//   base64, hex_digits, percent_encoding, percent_decoding, sha256,
//   hmac_sha256: bytes as text and back, and their digests and keyed digests
//   xml_text: text written into XML or HTML
//   connection_text, client_failure: passwords masked in connection texts,
//   a database client's failures
//   http_headers, app_origin: header fields free of any HTTP library, the
//   origin of the program's own pages
//   held_text, state_registry: text handed on without a copy, program state
//   reached by its type
//   blocking_pool, timed_socket: the threads for work that blocks, and a
//   TCP client socket whose every step has a deadline
// It owns the vocabulary the libraries share: values, texts, answers and
// the two places where work waits. It must not call the system itself
// (files, processes and the environment are platform/core/, above it; its
// sockets and threads come from platform/asio/), read JSON that comes from
// outside (that is records/), or keep process-wide state: a pool or a
// registry is an object its owner makes and hands on.
//
// Errors are values: the exact English text that reaches the user.
#include <expected>
#include <string>
#include <utility>

namespace vontrel {

// What a failure was, for callers that act on it: the text is the user's
// and may be worded anew, the kind is what code decides by.
enum class ErrorKind : unsigned char {
  unspecified,
  // The link to an outside peer broke mid-call, or the peer stopped
  // acknowledging what was sent: what the peer did with the last request
  // is not known.
  peer_lost,
  // A TLS handshake met a peer that answered in plain text.
  plain_text_peer,
  // The peer answered, and what it holds failed the caller's check: the
  // outcome is known.
  check_failed,
  // The process, or the system, had no descriptor left for the work: the
  // same call may succeed once others are closed.
  out_of_descriptors,
  // A table or a row the program keeps for itself in the peer's database
  // (put in place on demand, so someone may have dropped or emptied it
  // since) is missing: the statement did nothing, and the work may succeed
  // once it is put in place again.
  set_up_missing,
  // The peer's database ended the statement because another transaction
  // changed or holds the row it waited for (a deadlock, an update
  // conflict), as its status says: the statement did nothing, and only
  // the whole transaction, run again, gets past it.
  lock_conflict,
  // The peer's database ended the statement's wait on another
  // transaction's row at the transaction's lock time-out, or at once for a
  // transaction that does not wait: it has already waited its time.
  lock_wait_ended,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::unspecified;

  Error() = default;
  Error(std::string text) : message(std::move(text)) {}  // NOLINT: implicit by design
  Error(const char* text) : message(text) {}             // NOLINT
  Error(std::string text, ErrorKind of) : message(std::move(text)), kind(of) {}
  // Two errors read the same when their texts do; the kind rides along.
  bool operator==(const Error& other) const { return message == other.message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error{std::move(text)}); }
inline std::unexpected<Error> fail(std::string text, ErrorKind kind) {
  return std::unexpected<Error>(Error{std::move(text), kind});
}

}  // namespace vontrel
