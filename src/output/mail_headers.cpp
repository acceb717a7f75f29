#include "output/mail_headers.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "shared/base64.hpp"
#include "shared/hex_digits.hpp"
#include "shared/utf8.hpp"

namespace vontrel::output {

namespace {

std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Encoded words of at most 75 characters each, split between whole UTF-8
// sequences and folded onto continuation lines.
std::string encoded_words(std::string_view text) {
  constexpr std::size_t chunk_bytes = 45;
  std::string out;
  while (!text.empty()) {
    std::size_t take = 0;
    while (take < text.size()) {
      const auto step = shared::utf8_step(text.substr(take)).length;
      if (take > 0 && take + step > chunk_bytes) break;
      take += std::max<std::size_t>(step, 1);
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + shared::base64_encode(text.substr(0, take)) + "?=";
    text.remove_prefix(take);
  }
  return out;
}

bool is_attribute_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string header_text(std::string_view text) {
  return is_printable_ascii(text) ? std::string(text) : encoded_words(text);
}

std::string header_phrase(std::string_view text) {
  return is_printable_ascii(text) ? quoted_string(text) : encoded_words(text);
}

std::string attachment_disposition(std::string_view file_name) {
  if (is_printable_ascii(file_name)) return "attachment; filename=" + quoted_string(file_name);
  std::string out = "attachment; filename*=UTF-8''";
  for (char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_attribute_char(byte)) {
      out += c;
    } else {
      out += '%';
      shared::hex_append(out, byte, shared::HexCase::upper);
    }
  }
  return out;
}

std::string mail_date(std::chrono::system_clock::time_point moment) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm local = fmt::localtime(std::chrono::system_clock::to_time_t(moment));
  const long offset_minutes = local.tm_gmtoff / 60;
  const long offset = std::labs(offset_minutes);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", days[local.tm_wday % 7], local.tm_mday,
                     months[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                     offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

std::string message_id(std::string_view unique, std::string_view domain) {
  return "<" + std::string(unique) + "@" + std::string(domain) + ">";
}

}  // namespace vontrel::output
