#pragma once
// The pole display: two lines of text, or one amount in a mode the command
// chooses, written straight to its serial port by POST /pos_display.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_environment.hpp"
#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/json.hpp"

namespace vontrel::devices {

struct PoleDisplayRequest {
  // None when missing or not an integer from 1 to 99.
  std::optional<std::uint16_t> port;
  std::uint64_t display_type = 1;
  std::string command = "SENDALL";
  std::string line1;
  std::string line2;
  double amount = 0;
  bool chinese = false;
};

// Reads the body's keys (the camel-case name first, the snake-case one when
// it is absent); values of the wrong kind take their defaults.
PoleDisplayRequest read_pole_display_request(const Json& body);

// The not-found message when `name` is not among the system's port names
// (compared trimmed, without "\\.\", in upper case), else none.
std::optional<std::string> pole_display_port_missing(std::string_view name, const std::vector<std::string>& listed);

// The bytes the display shows.
std::string pole_display_text(std::uint64_t display_type, std::string_view command, std::string_view line1,
                              std::string_view line2, double amount, bool chinese);

// The route's body: status and JSON reply.
http_api::Response pole_display_write(DeviceEnvironment& env, const Json& body);

// POST /pos_display.
Result<void> add_routes(http_api::Router& router, DeviceEnvironment& env);

}  // namespace vontrel::devices
