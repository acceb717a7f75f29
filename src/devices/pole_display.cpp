/*
 * Turns a JSON request into the bytes a customer display expects and writes them to a serial port.
 * pole_display_write reads the request, checks the port against the system's list, has
 * pole_display_text build the bytes, then opens the port, writes and flushes. A missing or
 * unlisted port is answered with 400 and a failure of the port itself with 500. add_routes
 * connects this to the HTTP router.
 */
#include "devices/pole_display.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/gbk_text.hpp"
#include "http_api/extract.hpp"
#include "shared/ascii.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::devices {

namespace {

constexpr char esc = 0x1B;
constexpr std::uint16_t pole_display_last_port = 99;

// A key that is present wins whatever its value: {"commNo":null,"comm_no":3} yields the null, not
// the 3. The pointer leads into `body` and is valid only as long as that is.
const Json* first_present(const Json& body, const char* name, const char* other_name) {
  if (!body.is_object()) return nullptr;
  if (auto it = body.find(name); it != body.end()) return &*it;
  if (auto it = body.find(other_name); it != body.end()) return &*it;
  return nullptr;
}

std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned values are taken first because the library also counts them as integers, and one
  // above the signed range would not survive being read as signed. Text such as "3" and fractions
  // such as 3.0 give none.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

std::string text_or_empty(const Json& body, const char* name) {
  if (!body.is_object()) return {};
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Expects the command already in upper case. Whatever is not named here, including the default
// "SENDALL" and an empty command, gets "s2".
const char* amount_mode(std::string_view command) {
  if (command == "CLR") return "s0";
  if (command == "DELETE" || command == "UNITPRICE") return "s1";
  if (command == "COLLECT") return "s3";
  if (command == "CHANGE") return "s4";
  return "s2";
}

// The first 20 characters padded to 20, each character outside ASCII as "?".
std::string display_line(std::string_view line) {
  std::string out;
  // Cutting to 20 characters comes before the replacement, and each character gives one byte, so
  // the padding below never cuts anything. "Café" becomes "Caf?" and 16 spaces.
  for (char32_t scalar : shared::utf8_decode(shared::utf8_prefix(line, 20)))
    out += scalar < 0x80 ? static_cast<char>(scalar) : '?';
  out.resize(20, ' ');
  return out;
}

// The list's names and the asked one compared alike: trimmed, without the
// device-namespace prefix, in upper case.
std::string normalised_port_name(std::string_view name) {
  // For example, " \\.\com3 " becomes "COM3".
  name = shared::trim(name);
  while (name.starts_with("\\\\.\\")) name.remove_prefix(4);
  return shared::ascii_upper(name);
}

http_api::Response display_reply(std::uint16_t status, Json body) { return http_api::json_response(status, body); }

http_api::Response display_error(std::uint16_t status, std::string_view message) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = message;
  return display_reply(status, std::move(body));
}

}  // namespace

std::optional<std::string> pole_display_port_missing(std::string_view name, const std::vector<std::string>& listed) {
  const std::string wanted = normalised_port_name(name);
  std::string known;
  for (const auto& each : listed) {
    const std::string normalised = normalised_port_name(each);
    if (normalised == wanted) return std::nullopt;
    // Collects the names for the message while searching, in their normalised form, such as "COM1,
    // COM3".
    known += known.empty() ? normalised : ", " + normalised;
  }
  return fmt::format("POS display port {} not found. Available serial ports: {}", name, known.empty() ? "none" : known);
}

PoleDisplayRequest read_pole_display_request(const Json& body) {
  PoleDisplayRequest request;
  auto port = non_negative_integer(first_present(body, "commNo", "comm_no"));
  // The range is checked before narrowing to 16 bits; otherwise 65537 would turn into port 1.
  if (port && *port >= 1 && *port <= pole_display_last_port) request.port = static_cast<std::uint16_t>(*port);
  // Only a missing or unusable value becomes 1. Other numbers are kept, and those without a layout
  // of their own get the last one in pole_display_text.
  request.display_type = non_negative_integer(first_present(body, "displayType", "display_type")).value_or(1);
  if (body.is_object()) {
    if (auto it = body.find("command"); it != body.end() && it->is_string())
      request.command = shared::ascii_upper(shared::trim(it->get_ref<const std::string&>()));
    if (auto it = body.find("amount"); it != body.end() && it->is_number()) request.amount = it->get<double>();
  }
  request.line1 = text_or_empty(body, "line1");
  request.line2 = text_or_empty(body, "line2");
  const Json* chinese = first_present(body, "supportChinese", "support_chinese");
  // Only a JSON true switches this on; 1 or "true" does not.
  request.chinese = chinese && chinese->is_boolean() && chinese->get<bool>();
  return request;
}

std::string pole_display_text(std::uint64_t display_type, std::string_view command, std::string_view line1,
                              std::string_view line2, double amount, bool chinese) {
  std::string out;
  // The order of these tests matters: type 4 shows an amount and ignores both lines and the
  // Chinese flag, and the flag in turn takes precedence over type 3.
  if (display_type == 4) {
    // The amount is right-aligned to eight characters, so 3.5 becomes four spaces and "3.50". A
    // longer amount is not cut. "TEST" ignores the amount and sends a fixed one.
    const std::string amount_text = command == "TEST" ? std::string("123456.78") : fmt::format("{:>8.2f}", amount);
    out += esc;
    out += amount_mode(command);
    out += esc;
    out += "QA";
    out += amount_text;
    out += '\r';
  } else if (chinese) {
    out += "\x1C\x26\x0C";
    // The lines are sent in full here, neither cut nor padded to 20.
    out += gbk_encode(line1);
    out += "\r\n";
    out += gbk_encode(line2);
  } else if (display_type == 3) {
    out += "\r\r";
    // No separator stands between the lines; the padding to 20 is what puts the second one at the
    // 21st character.
    out += display_line(line1);
    out += display_line(line2);
  } else {
    out += esc;
    out += "QA";
    out += display_line(line1);
    out += '\r';
    out += esc;
    out += "QB";
    out += display_line(line2);
    out += '\r';
  }
  return out;
}

http_api::Response pole_display_write(DeviceEnvironment& env, const Json& body) {
  const PoleDisplayRequest request = read_pole_display_request(body);
  if (!request.port) return display_error(400, "Missing POS display COM number");
  const std::string name = fmt::format("COM{}", *request.port);
  // Windows opens ports above COM9 only by their device-namespace name, such as \\.\COM10. The
  // short name is kept for the list check and the messages.
  const std::string path = *request.port > 9 ? "\\\\.\\" + name : name;

  // If the ports cannot be listed, the check is skipped and opening the port decides.
  if (auto listed = env.ports.list_port_names())
    if (auto missing = pole_display_port_missing(name, *listed)) return display_error(400, *missing);

  const std::string bytes = pole_display_text(request.display_type, request.command, request.line1, request.line2,
                                              request.amount, request.chinese);
  // A view into `bytes`, which must therefore outlive the write.
  const auto data = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::string failure;
  // `port` stays in scope through the whole chain, so the write and the flush use the open port,
  // and the first step to fail supplies the message.
  if (auto port = env.ports.open(path, platform::SerialSettings{9600, std::chrono::milliseconds(500)}); !port) {
    failure = port.error().message;
  } else if (auto written = port->write_all(data); !written) {
    failure = written.error().text;
  } else if (auto flushed = port->flush(); !flushed) {
    failure = flushed.error().message;
  }
  if (!failure.empty()) {
    // Nothing reached the display, so the caller hears it; the line on the
    // error output keeps the port's name beside the facility's text.
    std::fputs(fmt::format("[pos_display] native serial write to {} failed: {}\n", name, failure).c_str(), stderr);
    return display_error(500, failure);
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["port"] = name;
  return display_reply(200, std::move(reply));
}

Result<void> add_routes(http_api::Router& router, DeviceEnvironment& env) {
  // The handler keeps a reference to `env`, which must outlive the router.
  return router.add("POST", "/pos_display", [&env](const http_api::Request& request) {
    auto body = http_api::json_value_body(request);
    // A body that cannot be read as JSON is answered with the extractor's own error, and no port
    // is touched.
    if (!body) return std::move(body.error());
    return pole_display_write(env, *body);
  });
}

}  // namespace vontrel::devices
