#pragma once
// Records read from bytes that never pass through the front end: the card
// terminal's reply frames, the remote-support helper's manifest and the
// remembered scale export folder. Each reader takes the whole byte string:
// one JSON value, optionally surrounded by white space.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/read_error.hpp"
#include "records/record_io.hpp"

namespace vontrel::records {

// The CIMB terminal's answer (keys in snake_case).
struct Reply {
  std::uint8_t version = 0;
  std::string command;
  std::string request_id;
  std::string status;  // empty text when the key is absent
  std::optional<std::string> transaction_type;
  std::optional<std::uint64_t> amount_minor;
  std::optional<std::string> response_code;
  std::optional<std::string> error_code;
  std::optional<std::string> message;
  std::optional<std::string> stan;
  std::optional<std::string> rrn;
};

// "manifest.json" of the remote-support helper: file path -> SHA-256 text.
struct Manifest {
  std::uint8_t schema = 0;
  std::string version;
  std::map<std::string, std::string> files;
};

// "scale-export-folder.json"
struct FolderChoice {
  std::filesystem::path folder;
};

// Readers of the stored files above from their whole bytes: strict JSON,
// only white space after the value, fields as the records describe them.
// Pure; the caller reads the file once its writer has closed it.
std::expected<Reply, ReadError> parse_cimb_reply(std::string_view bytes);
std::expected<Manifest, ReadError> parse_helper_manifest(std::string_view bytes);
std::expected<FolderChoice, ReadError> parse_folder_choice(std::string_view bytes);

// The bytes to store: {"folder":"..."} with no white space; fails with
// "path contains invalid UTF-8 characters" for a path that is not UTF-8.
Result<std::string> write_folder_choice(const FolderChoice& choice);

}  // namespace vontrel::records
