#include "shared/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace vontrel::shared {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol value by byte; -1 for every byte outside the alphabet (also "=").
constexpr std::array<std::int8_t, 256> sextet_table = [] {
  std::array<std::int8_t, 256> table{};
  for (auto& value : table) value = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

int sextet_of(char c) { return sextet_table[static_cast<unsigned char>(c)]; }

std::string invalid_symbol_text(char c, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode_checked(std::string_view text) {
  // Padding may only close the text: find where the symbols end.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;

  std::string out(symbols / 4 * 3 + 2, '\0');
  char* write = out.data();
  const char* data = text.data();
  std::size_t i = 0;
  // Whole groups of four symbols; one lookup per symbol and one test per
  // group keep the common case fast, the exact offset is found only on a
  // refusal.
  for (; i + 4 <= symbols; i += 4) {
    const int a = sextet_of(data[i]);
    const int b = sextet_of(data[i + 1]);
    const int c = sextet_of(data[i + 2]);
    const int d = sextet_of(data[i + 3]);
    if ((a | b | c | d) < 0) {
      for (std::size_t k = i; k < i + 4; ++k)
        if (sextet_of(data[k]) < 0) return fail(invalid_symbol_text(data[k], k));
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                               (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    write[0] = static_cast<char>(bits >> 16);
    write[1] = static_cast<char>(bits >> 8);
    write[2] = static_cast<char>(bits);
    write += 3;
  }
  const std::size_t tail = symbols - i;
  for (std::size_t k = i; k < symbols; ++k)
    if (sextet_of(data[k]) < 0) return fail(invalid_symbol_text(data[k], k));
  if (text.size() % 4 != 0) return fail(fmt::format("Invalid input length: {}", text.size()));
  if (tail == 1 || padding != (4 - tail) % 4) return fail("Invalid padding");
  if (tail > 0) {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < tail; ++k) bits |= static_cast<std::uint32_t>(sextet_of(data[i + k])) << (18 - 6 * k);
    const std::uint32_t left_over = tail == 2 ? bits & 0xFFFF : bits & 0xFF;
    if (left_over != 0) {
      const std::size_t last = symbols - 1;
      return fail(fmt::format("Invalid last symbol {}, offset {}.",
                              static_cast<unsigned>(static_cast<unsigned char>(data[last])), last));
    }
    *write++ = static_cast<char>(bits >> 16);
    if (tail == 3) *write++ = static_cast<char>(bits >> 8);
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto decoded = base64_decode_checked(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace vontrel::shared
