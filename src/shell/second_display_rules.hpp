#pragma once
// The small rules behind the second display's routes: when a screen has
// been up long enough to change, when an emptied cart must not replace a
// fresh payment screen, the display zoom kept in a file, and which files of
// a folder are welcome media and of which kind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::shell {

// Milliseconds since 1970-01-01 00:00 UTC by the system clock; 0 when the
// clock reads earlier.
std::int64_t unix_millis_now();

// Whether the event's screen has been shown longer than its change timer
// (settings.g_secondDisplayChangeTimer seconds, 3..300, else 30), at `now`.
bool second_display_change_due(const Json& event, std::int64_t now);
bool second_display_change_due(const Json& event);

// Whether `incoming` must not replace `current`: a payment screen whose
// timer has not run out, and an incoming cart update with an empty cart.
bool keep_payment_done_screen(const Json& current, const Json& incoming, std::int64_t now);

// "second-display-zoom.txt" in the application's data folder; when that is
// unknown, in the working folder, else in ".".
std::filesystem::path second_display_zoom_path(const Result<std::filesystem::path>& data_folder);

// A requested zoom limited to 0.5..1.8 and rounded to two decimals; 1 for a
// value that is not finite.
double second_display_zoom_value(double requested);

// The most of the zoom file read: a number, with room for white space. A
// larger file reads as no zoom.
inline constexpr std::size_t second_display_zoom_file_limit = 64;

// The zoom kept in the file; 1 when there is none or it does not read.
double read_second_display_zoom(const std::filesystem::path& zoom_file);

// Limits and rounds the zoom, writes it as its shortest decimal text
// (creating the folder) and answers the saved value.
Result<double> second_display_zoom_save(const std::filesystem::path& zoom_file, double requested);

// "image", "video", "pdf", or "file" for any other extension or none.
std::string_view media_kind_of_path(std::string_view path);
// Whether the extension is one of the eleven media extensions.
bool is_supported_media_file(std::string_view path);
// The content type a media file is served with; none for other files.
std::optional<std::string_view> media_content_type(std::string_view path);

}  // namespace vontrel::shell
