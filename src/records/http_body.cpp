/*
 * Turns a request's Content-Type and body into either a JSON value or a ready HTTP rejection. The
 * header is parsed into views of its own text, so a MediaType must not outlive the header it came
 * from. A header that does not name JSON ends the extraction with 415 before the body is read.
 * After that, the kind of the read error decides between 400 and 422.
 */
#include "records/http_body.hpp"

#include <nlohmann/json.hpp>

#include "records/json_text.hpp"
#include "shared/ascii.hpp"

namespace vontrel::records {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

std::size_t token_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_token_char(text[from])) ++from;
  return from;
}

std::size_t skip_blanks(std::string_view text, std::size_t from) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  return from;
}

// type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) ) OWS
struct MediaType {
  std::string_view type;
  std::string_view subtype;
};

std::optional<MediaType> parse_media_type(std::string_view text) {
  std::size_t pos = 0;
  std::size_t end = token_end(text, pos);
  // The size test must come before text[end]: a header such as "application" ends where the slash
  // should be.
  if (end == pos || end >= text.size() || text[end] != '/') return std::nullopt;
  MediaType media{text.substr(0, end), {}};
  pos = end + 1;
  end = token_end(text, pos);
  if (end == pos) return std::nullopt;
  media.subtype = text.substr(pos, end - pos);
  pos = skip_blanks(text, end);
  while (pos < text.size()) {
    if (text[pos] != ';') return std::nullopt;
    pos = skip_blanks(text, pos + 1);
    if (pos == text.size()) break;  // a lone trailing ";"
    end = token_end(text, pos);
    if (end == pos || end >= text.size() || text[end] != '=') return std::nullopt;
    pos = end + 1;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      while (pos < text.size() && text[pos] != '"') {
        // A backslash takes the next character with it, so \" does not close the string. A
        // backslash at the very end pushes pos one past the size, which is why the check after the
        // loop uses >= and not ==.
        if (text[pos] == '\\') ++pos;
        ++pos;
      }
      if (pos >= text.size()) return std::nullopt;
      ++pos;
    } else {
      end = token_end(text, pos);
      if (end == pos) return std::nullopt;
      pos = end;
    }
    pos = skip_blanks(text, pos);
  }
  return media;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  auto media = parse_media_type(*content_type);
  if (!media || !shared::eq_ignore_ascii_case(media->type, "application")) return false;
  if (shared::eq_ignore_ascii_case(media->subtype, "json")) return true;
  // The suffix starts after the last plus: in "vnd.api+json" it stands at 7 and "json" remains. A
  // subtype ending in a plus leaves an empty suffix and is refused.
  std::size_t plus = media->subtype.rfind('+');
  return plus != std::string_view::npos && shared::eq_ignore_ascii_case(media->subtype.substr(plus + 1), "json");
}

Rejection content_type_rejection() { return Rejection{415, "Expected request with `Content-Type: application/json`"}; }

Rejection body_rejection(const ReadError& error) {
  // Only broken JSON gives 400; an error of another kind means the JSON did not fit the target,
  // which gives 422.
  if (error.kind == ReadError::Kind::syntax) {
    return Rejection{400, "Failed to parse the request body as JSON: " + error.detail()};
  }
  return Rejection{422, "Failed to deserialize the JSON body into the target type: " + error.detail()};
}

Rejection query_rejection(const std::string& message) {
  return Rejection{400, "Failed to deserialize query string: " + message};
}

std::expected<Json, Rejection> extract_json_value_body(std::optional<std::string_view> content_type,
                                                       std::string_view body) {
  if (!is_json_content_type(content_type)) return std::unexpected(content_type_rejection());
  auto value = read_json_text(body, TextEnd::anything);
  if (!value) return std::unexpected(body_rejection(value.error()));
  return std::move(*value);
}

}  // namespace vontrel::records
