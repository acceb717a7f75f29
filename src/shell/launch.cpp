#include "shell/launch.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"
#include "platform/windows_path.hpp"
#include "shared/sha256.hpp"

namespace vontrel::shell {

namespace fs = std::filesystem;
namespace wp = platform::windows_path;

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<std::string> default_database_folder(PathStyle style) {
  if (style == PathStyle::windows) return std::string(windows_default_folder);
  auto folder = platform::default_database_folder();
  if (!folder) return std::unexpected(folder.error());
  return folder->string();
}

bool is_self_kiosk_flag(std::string_view argument) {
  return ascii_iequals(argument, "--self-kiosk") || ascii_iequals(argument, "--pos-me");
}

Result<LaunchOptions> parse_launch_arguments(std::span<const std::string> args, std::string_view working_folder,
                                             PathStyle style, std::string_view default_folder) {
  LaunchOptions options;
  bool have_folder = false;
  for (const std::string& arg : args) {
    if (!valid_utf8(arg)) return fail(std::string(unicode_text));
    if (is_self_kiosk_flag(arg)) {
      options.self_kiosk = true;
      continue;
    }
    if (arg.empty() || arg.starts_with('-') || have_folder) return fail(std::string(usage_text));
    if (style == PathStyle::windows) {
      if (wp::has_root_without_prefix(arg) || wp::is_drive_relative(arg)) return fail(std::string(full_path_text));
      options.folder = wp::is_absolute(arg) ? arg : wp::join(working_folder, arg);
    } else {
      options.folder = arg.starts_with('/') ? arg : (fs::path(working_folder) / arg).string();
    }
    have_folder = true;
  }
  if (!have_folder) options.folder = std::string(default_folder);
  return options;
}

Result<void> prepare_database_folder(LaunchOptions& options, PathStyle style) {
  std::error_code ec;
  ec = platform::create_folders(options.folder);
  if (ec) return fail(fmt::format("Cannot create database folder {}: {}", options.folder, ec.message()));
  fs::path canonical = fs::canonical(options.folder, ec);
  if (ec) return fail(fmt::format("Cannot open database folder {}: {}", options.folder, ec.message()));
  options.folder = style == PathStyle::windows ? wp::strip_verbatim_prefix(canonical.string()) : canonical.string();
  return {};
}

bool is_default_database_folder(const LaunchOptions& options, PathStyle style, std::string_view default_folder) {
  if (style == PathStyle::windows) return options.folder.size() == 21 && ascii_iequals(options.folder, default_folder);
  if (options.folder == default_folder) return true;
  // The default folder as this file system spells it once created.
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(default_folder), ec);
  return !ec && canonical.string() == options.folder;
}

std::string database_folder_key(std::string_view folder, PathStyle style) {
  if (style == PathStyle::posix) return shared::sha256_hex(folder);
  std::string text(folder);
  for (char& c : text)
    if (c == '/') c = '\\';
  std::string lowered;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return shared::sha256_hex(lowered);
}

LaunchState::LaunchState(LaunchOptions options, std::vector<std::string> process_arguments)
    : options_(std::move(options)),
      process_arguments_(std::move(process_arguments)),
      self_kiosk_(options_.self_kiosk) {}

bool LaunchState::launch_flags_present() const {
  if (self_kiosk_.load()) return true;
  for (const auto& arg : process_arguments_)
    if (is_self_kiosk_flag(arg)) return true;
  return false;
}

}  // namespace vontrel::shell
