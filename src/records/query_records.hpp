#pragma once
// Records that GET routes of the local HTTP API read from the query string.
// Read them with extract_query<R> (http_body.hpp) or read_from_query<R>.
#include <cstdint>
#include <optional>
#include <string>

#include "records/record_io.hpp"

namespace vontrel::records {

// GET "/printer-paper-sizes"
struct PaperSizesQuery {
  std::string printer;
};

// GET "/second-display/state"
struct SecondDisplayStateQuery {
  std::optional<std::uint64_t> since;
};

// GET "/einvoice-view"
struct EinvoiceViewQuery {
  std::string url;
};

// GET "/second-display/media-list"
struct MediaListQuery {
  std::string folder;
};

// GET "/second-display/media"
struct MediaFileQuery {
  std::string folder;
  std::string file;
};

// GET "/oauth/callback"
struct OAuthCallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

}  // namespace vontrel::records
