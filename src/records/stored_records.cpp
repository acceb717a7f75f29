/*
 * Binds the stored records to the general record reader and writer. Each record_spec lists the
 * members of a struct with their JSON keys, and the parse functions pass the whole bytes to
 * read_from_text for the matching type. Only FolderChoice is also set up for writing, through
 * write_folder_choice.
 */
#include "records/stored_records.hpp"

#include "records/record_core.hpp"
#include "shared/utf8.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;
using detail::with_default;

// Built on the first call and shared by reference afterwards. The order of the fields is part of
// the format, since a Reply is also read from an array of 11 values by position. with_default lets
// the status key be absent; a null there is still refused.
const RecordSpec& record_spec(std::type_identity<Reply>) {
  static const RecordSpec layout{"Reply",
                                 {
                                     field<&Reply::version>("version"),
                                     field<&Reply::command>("command"),
                                     field<&Reply::request_id>("request_id"),
                                     field<&Reply::status>("status", with_default()),
                                     field<&Reply::transaction_type>("transaction_type"),
                                     field<&Reply::amount_minor>("amount_minor"),
                                     field<&Reply::response_code>("response_code"),
                                     field<&Reply::error_code>("error_code"),
                                     field<&Reply::message>("message"),
                                     field<&Reply::stan>("stan"),
                                     field<&Reply::rrn>("rrn"),
                                 }};
  return layout;
}

// Order matters here too: [2,"1.4",{}] reads as schema, version and files.
const RecordSpec& record_spec(std::type_identity<Manifest>) {
  static const RecordSpec layout{"Manifest",
                                 {
                                     field<&Manifest::schema>("schema"),
                                     field<&Manifest::version>("version"),
                                     field<&Manifest::files>("files"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<FolderChoice>) {
  static const RecordSpec layout{"FolderChoice", {field<&FolderChoice::folder>("folder")}};
  return layout;
}

VONTREL_RECORD_READ(Reply)
VONTREL_RECORD_READ(Manifest)
VONTREL_RECORD_READ(FolderChoice)
VONTREL_RECORD_WRITE(FolderChoice)

std::expected<Reply, ReadError> parse_cimb_reply(std::string_view bytes) {
  // White space such as a final newline may follow the value; a second value after it is refused
  // as trailing characters.
  return read_from_text<Reply>(bytes, TextEnd::white_space);
}

std::expected<Manifest, ReadError> parse_helper_manifest(std::string_view bytes) {
  return read_from_text<Manifest>(bytes, TextEnd::white_space);
}

std::expected<FolderChoice, ReadError> parse_folder_choice(std::string_view bytes) {
  return read_from_text<FolderChoice>(bytes, TextEnd::white_space);
}

Result<std::string> write_folder_choice(const FolderChoice& choice) {
  // Checked before rendering, so to_json_text receives only a path that is valid UTF-8 and the
  // caller gets an error result otherwise.
  if (!shared::utf8_is_valid(choice.folder.native())) return fail("path contains invalid UTF-8 characters");
  return to_json_text(choice);
}

}  // namespace vontrel::records
