/*
 * Keeps no state between calls: the event rules work from the JSON and the time handed to them,
 * the zoom lives in its file, and the media answers come from one table. Keeping a payment screen
 * builds on the change timer, so both agree on when a screen has run out. The zoom passes through
 * the same limiting on saving and on reading, so a file edited by hand cannot give a value out of
 * range.
 */
#include "shell/second_display_rules.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "platform/core/atomic_file.hpp"
#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/whole_file.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shell {

namespace {

constexpr std::int64_t default_change_timer_ms = 30000;

struct MediaType {
  std::string_view extension;
  std::string_view kind;
  std::string_view content_type;
};

// Extensions stand in lower case and without the dot, because the search compares them with a
// lowered name. Kind, support and content type all come from these rows, so one new row serves all
// three.
constexpr std::array<MediaType, 11> media_types{{
    {"jpg", "image", "image/jpeg"},
    {"jpeg", "image", "image/jpeg"},
    {"png", "image", "image/png"},
    {"gif", "image", "image/gif"},
    {"bmp", "image", "image/bmp"},
    {"webp", "image", "image/webp"},
    {"mp4", "video", "video/mp4"},
    {"m4v", "video", "video/x-m4v"},
    {"mov", "video", "video/quicktime"},
    {"webm", "video", "video/webm"},
    {"pdf", "pdf", "application/pdf"},
}};

// The extension of the path's final name by the file-system rules: none for
// a name without a dot or one that is only a dot and an extension.
const MediaType* media_type_of(std::string_view path) {
  // Only the last part of the path counts: "Promo.JPEG" gives ".JPEG" and then "jpeg", while
  // "dir.png/x" gives nothing.
  std::string extension = std::filesystem::path(std::string(path)).filename().extension().string();
  // Stops an empty extension and the lone dot of a name such as "name.".
  if (extension.size() < 2) return nullptr;
  std::string lowered = shared::ascii_lower(std::string_view(extension).substr(1));
  auto it = std::find_if(media_types.begin(), media_types.end(),
                         [&](const MediaType& t) { return t.extension == lowered; });
  // The pointer leads into the constant table, so it stays valid for the whole run.
  return it == media_types.end() ? nullptr : &*it;
}

// Signed overflow is undefined in C++, hence the checked subtraction. The result can pass the
// upper limit only when b is negative and the lower one only when b is positive, so the sign of b
// picks the limit.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::int64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

bool second_display_change_due(const Json& event, std::int64_t now) {
  if (!event.is_object()) return false;
  auto at = event.find("updatedAt");
  auto updated = shared::json_int_parse(at == event.end() ? nullptr : &*at);
  // An event without a usable positive time is never due.
  if (!updated || *updated <= 0) return false;
  // A time later than `now` gives a negative difference, which no timer is below, so the screen
  // stays.
  std::int64_t elapsed = saturating_difference(now, *updated);
  std::int64_t timer = default_change_timer_ms;
  if (auto settings = event.find("settings"); settings != event.end() && settings->is_object()) {
    auto key = settings->find("g_secondDisplayChangeTimer");
    // Limited before the multiplication, so a huge number of seconds cannot overflow: 1000 becomes
    // 300 and then 300000 ms, 1 becomes 3000 ms.
    if (auto seconds = shared::json_int_parse(key == settings->end() ? nullptr : &*key))
      timer = std::clamp<std::int64_t>(*seconds, 3, 300) * 1000;
  }
  // Strictly longer: at exactly 30000 ms the default timer has not run out.
  return elapsed > timer;
}

bool second_display_change_due(const Json& event) { return second_display_change_due(event, unix_millis_now()); }

bool keep_payment_done_screen(const Json& current, const Json& incoming, std::int64_t now) {
  auto type_is = [](const Json& event, std::string_view type) {
    if (!event.is_object()) return false;
    auto it = event.find("type");
    return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == type;
  };
  if (!type_is(current, "payment-done")) return false;
  // A payment event without a usable updatedAt is never due, so it counts as fresh here whatever
  // the time.
  if (second_display_change_due(current, now)) return false;
  if (!type_is(incoming, "cart-update")) return false;
  auto cart = incoming.find("cart");
  // Only an array that is present and empty holds the payment screen; a missing cart or an object
  // such as {} lets the update through.
  return cart != incoming.end() && cart->is_array() && cart->empty();
}

std::filesystem::path second_display_zoom_path(const Result<std::filesystem::path>& data_folder) {
  constexpr const char* file_name = "second-display-zoom.txt";
  if (data_folder) return *data_folder / file_name;
  if (auto working = platform::current_folder()) return *working / file_name;
  return std::filesystem::path(".") / file_name;
}

double second_display_zoom_value(double requested) {
  // Tested before the limiting, which would turn infinity into 1.8 instead of 1.
  if (!std::isfinite(requested)) return 1.0;
  // For example 1.256 becomes 125.6, then 126, then 1.26.
  return std::round(std::clamp(requested, 0.5, 1.8) * 100.0) / 100.0;
}

double read_second_display_zoom(const std::filesystem::path& zoom_file) {
  auto text = platform::read_whole_file(zoom_file, second_display_zoom_file_limit);
  if (!text || !shared::utf8_is_valid(*text)) return 1.0;
  std::string_view number = shared::trim(*text);
  // from_chars takes a minus sign but no plus sign, so "+1.2" needs this step.
  if (number.starts_with('+')) number.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text must be the number: "1.2x" stops early and gives 1. "1e400" is a range error
  // and gives 1 too, not the upper limit of 1.8.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return 1.0;
  return second_display_zoom_value(value);
}

Result<double> second_display_zoom_save(const std::filesystem::path& zoom_file, double requested) {
  double value = second_display_zoom_value(requested);
  // A bare file name has no parent, so there is no folder to create.
  if (zoom_file.has_parent_path()) {
    if (const std::error_code error = platform::create_folders(zoom_file.parent_path()))
      return std::unexpected(platform::system_failure(error));
  }
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return fail("The zoom could not be written");
  // to_chars writes no terminating zero, so the length comes from `end`.
  if (auto written = platform::write_file_atomically(zoom_file, std::string_view(text, end - text)); !written)
    return std::unexpected(written.error());
  return value;
}

std::string_view media_kind_of_path(std::string_view path) {
  const MediaType* type = media_type_of(path);
  return type == nullptr ? "file" : type->kind;
}

bool is_supported_media_file(std::string_view path) { return media_type_of(path) != nullptr; }

std::optional<std::string_view> media_content_type(std::string_view path) {
  const MediaType* type = media_type_of(path);
  if (type == nullptr) return std::nullopt;
  return type->content_type;
}

}  // namespace vontrel::shell
