#include "devices/gbk_text.hpp"

#include <iconv.h>

#include <fmt/format.h>

#include "shared/utf8.hpp"

namespace vontrel::devices {

namespace {

// One converter for a whole text; GB18030's two-byte codes are GBK's.
class Gb18030Converter {
 public:
  Gb18030Converter() : handle_(iconv_open("GB18030", "UTF-32LE")) {}
  ~Gb18030Converter() {
    if (valid()) iconv_close(handle_);
  }
  Gb18030Converter(const Gb18030Converter&) = delete;
  Gb18030Converter& operator=(const Gb18030Converter&) = delete;
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // The two-byte code of one character, or none.
  std::optional<std::string> two_byte_code(char32_t scalar) {
    if (!valid()) return std::nullopt;
    char in[4] = {static_cast<char>(scalar & 0xFF), static_cast<char>((scalar >> 8) & 0xFF),
                  static_cast<char>((scalar >> 16) & 0xFF), static_cast<char>((scalar >> 24) & 0xFF)};
    char out[8];
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = sizeof in;
    std::size_t out_left = sizeof out;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    const std::size_t written = sizeof out - out_left;
    if (written != 2) return std::nullopt;
    return std::string(out, 2);
  }

 private:
  iconv_t handle_;
};

}  // namespace

std::string gbk_encode(std::string_view text) {
  Gb18030Converter converter;
  std::string out;
  for (char32_t scalar : shared::utf8_decode(text)) {
    if (scalar < 0x80) {
      out += static_cast<char>(scalar);
    } else if (scalar == 0x20AC) {
      out += static_cast<char>(0x80);
    } else if (auto code = scalar == 0xE5E5 ? std::nullopt : converter.two_byte_code(scalar)) {
      out += *code;
    } else {
      out += fmt::format("&#{};", static_cast<std::uint32_t>(scalar));
    }
  }
  return out;
}

}  // namespace vontrel::devices
