#include "accounting/fb_wire/status_vector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "accounting/fb_wire/protocol.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

constexpr std::int32_t isc_sqlerr = 335544436;
constexpr std::size_t max_status_arguments = 256;
constexpr std::size_t max_status_text = 64 * 1024;
constexpr std::int32_t default_sql_code = -999;

struct KnownCode {
  std::int32_t code;
  std::int32_t sql_code;
  const char* text;  // "@n" stands for the n-th argument
};

constexpr std::array known_codes{
    KnownCode{335544321, -802, "arithmetic exception, numeric overflow, or string truncation"},
    KnownCode{335544323, -902, "file @1 is not a valid database"},
    KnownCode{335544324, -904, "invalid database handle (no active connection)"},
    KnownCode{335544332, -901, "invalid transaction handle (expecting explicit transaction start)"},
    KnownCode{335544344, -902, "I/O error during \"@1\" operation for file \"@2\""},
    KnownCode{335544352, -551, "no permission for @1 access to @2 @3"},
    KnownCode{335544375, -904, "unavailable database"},
    KnownCode{335544379, -820, "unsupported on-disk structure for file @1; found @2.@3, support @4.@5"},
    KnownCode{335544382, -999, "@1"},
    KnownCode{335544421, -923, "connection rejected by remote interface"},
    KnownCode{isc_sqlerr, -999, "SQL error code = @1"},
    KnownCode{335544472, -902,
              "Your user name and password are not defined. Ask your database administrator to set up a Firebird "
              "login."},
    KnownCode{335544528, -901, "database @1 shutdown"},
    KnownCode{335544569, -104, "Dynamic SQL Error"},
    KnownCode{335544578, -206, "Column unknown"},
    KnownCode{335544580, -204, "Table unknown"},
    KnownCode{335544634, -104, "Token unknown - line @1, column @2"},
    KnownCode{335544721, -902, "Unable to complete network request to host \"@1\"."},
    KnownCode{335544722, -902, "Failed to establish a connection."},
    KnownCode{335544726, -902, "Error reading data from the connection."},
    KnownCode{335544727, -902, "Error writing data to the connection."},
    KnownCode{335544734, -902, "Error while trying to open file"},
    KnownCode{335544914, -802, "string right truncation"},
    KnownCode{335545064, -902, "Incompatible wire encryption levels requested on client and server"},
    KnownCode{335545065, -902, "Missing correct crypt key"},
    KnownCode{336397208, -999, "At line @1, column @2"},
};

const KnownCode* find_code(std::int32_t code) {
  auto found = std::find_if(known_codes.begin(), known_codes.end(),
                            [code](const KnownCode& k) { return k.code == code; });
  return found == known_codes.end() ? nullptr : &*found;
}

std::string argument_text(const std::variant<std::string, std::int32_t>& argument) {
  if (const auto* text = std::get_if<std::string>(&argument)) return *text;
  return std::to_string(std::get<std::int32_t>(argument));
}

std::string item_line(const StatusItem& item) {
  if (item.is_interpreted) return item.interpreted;
  const KnownCode* known = find_code(item.code);
  if (known == nullptr) return fmt::format("unknown error code {}", item.code);
  std::string line;
  const std::string_view text = known->text;
  for (std::size_t n = 0; n < text.size(); ++n) {
    if (text[n] == '@' && n + 1 < text.size() && text[n + 1] >= '1' && text[n + 1] <= '9') {
      const std::size_t index = static_cast<std::size_t>(text[n + 1] - '1');
      if (index < item.arguments.size()) line += argument_text(item.arguments[index]);
      ++n;
      continue;
    }
    line += text[n];
  }
  return line;
}

std::int32_t sql_code_of(const StatusVector& status) {
  for (const StatusItem& item : status.errors) {
    if (item.code == isc_sqlerr && !item.arguments.empty()) {
      if (const auto* number = std::get_if<std::int32_t>(&item.arguments.front())) return *number;
    }
  }
  for (const StatusItem& item : status.errors) {
    const KnownCode* known = find_code(item.code);
    if (known != nullptr && known->sql_code != default_sql_code) return known->sql_code;
  }
  return default_sql_code;
}

}  // namespace

Result<StatusVector> read_status_vector(PacketStream& stream) {
  StatusVector out;
  bool in_warning = false;
  StatusItem* current = nullptr;
  for (std::size_t n = 0; n < max_status_arguments; ++n) {
    auto kind = stream.int32();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
      case arg_end:
        return out;
      case arg_gds:
      case arg_warning: {
        auto code = stream.int32();
        if (!code) return std::unexpected(code.error());
        in_warning = *kind == arg_warning;
        current = nullptr;
        // A bare 0 code is the "no error" vector's filler.
        if (in_warning || *code == 0) break;
        out.errors.push_back(StatusItem{*code, {}, {}, false});
        current = &out.errors.back();
        break;
      }
      case arg_string:
      case arg_cstring:
      case arg_interpreted:
      case arg_sql_state: {
        auto text = stream.buffer(max_status_text);
        if (!text) return std::unexpected(text.error());
        if (!shared::utf8_is_valid(*text)) *text = "Invalid error message";
        if (in_warning || *kind == arg_sql_state) break;
        if (*kind == arg_interpreted) {
          StatusItem line;
          line.is_interpreted = true;
          line.interpreted = std::move(*text);
          out.errors.push_back(std::move(line));
          current = nullptr;
        } else if (current != nullptr) {
          current->arguments.emplace_back(std::move(*text));
        }
        break;
      }
      case arg_number: {
        auto number = stream.int32();
        if (!number) return std::unexpected(number.error());
        if (current != nullptr && !in_warning) current->arguments.emplace_back(*number);
        break;
      }
      default:
        return fail(malformed_answer(fmt::format("status argument kind {}", *kind)));
    }
  }
  return fail(malformed_answer("a status vector without an end"));
}

std::string status_text(const StatusVector& status) {
  std::string lines;
  for (const StatusItem& item : status.errors) {
    if (!lines.empty()) lines += '\n';
    lines += item_line(item);
  }
  return fmt::format("sql error {}: {}", sql_code_of(status), lines);
}

StatusVector single_status(std::int32_t code) {
  StatusVector out;
  out.errors.push_back(StatusItem{code, {}, {}, false});
  return out;
}

}  // namespace vontrel::accounting::fb_wire
