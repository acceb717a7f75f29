#pragma once
// The second display's routes of the local HTTP API: the page, its state
// channel, the monitor count, the slideshow's media, the default welcome
// picture and the display zoom.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>

#include "devices/second_display_state.hpp"
#include "http_api/router.hpp"
#include "http_api/server.hpp"
#include "platform/app.hpp"
#include "shared/error.hpp"

namespace vontrel::devices {

// What the routes need of the program for one run.
struct SecondDisplay {
  SecondDisplayState state;
  // The published port the page is written with.
  const http_api::PublishedPort* published = nullptr;
  std::filesystem::path zoom_file;
  // The folder that holds "static/Welcome-vontrel-0001.png".
  std::filesystem::path resource_dir;
  // The shell once it runs; the monitor count is 0 before.
  std::atomic<platform::App*> app{nullptr};
};

// The most of the default welcome picture served: the shipped picture is a
// few kilobytes. A larger file is not served (404, as for no file).
inline constexpr std::size_t welcome_picture_limit = 1024 * 1024;

// The page with the port written over its placeholder. It is served without
// the token and so carries none: the shell hands the token to the window
// that shows it.
std::string second_display_page(std::uint16_t port);

// GET /second-display/available: the monitors "main" can see, else the
// application's, else none.
Json second_display_monitors(platform::App* app);

Result<void> add_routes(http_api::Router& router, SecondDisplay& display);

}  // namespace vontrel::devices
