/*
 * Answers the second display's HTTP calls. A handler that takes input first reads it into a record
 * or JSON value and returns the reader's own error response when that fails; then it calls the
 * state, media or zoom code and wraps the result. The handlers share one SecondDisplay by pointer,
 * so it must outlive the router and the server that runs it. A state poll takes two steps, a watch
 * that may wait and a read that answers.
 */
#include "devices/second_display_routes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "http_api/extract.hpp"
#include "platform/core/whole_file.hpp"
#include "records/api_bodies.hpp"
#include "records/query_records.hpp"
#include "devices/second_display_media.hpp"
#include "shell/second_display_rules.hpp"

// The page's bytes are linked into the program. The array has no length here, so the size comes as
// a symbol of its own.
extern "C" const unsigned char vontrel_second_display_page_html[];
extern "C" const unsigned long long vontrel_second_display_page_html_size;

namespace vontrel::devices {

namespace {

using http_api::Request;
using http_api::Response;

// The search goes on behind the inserted value, so a value that contains the placeholder is not
// replaced again without end. The placeholder must not be empty, since an empty one is found at
// every position.
std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

Response empty_response(std::uint16_t status) {
  Response response;
  response.status = status;
  return response;
}

Response page_route(SecondDisplay& display) {
  if (display.published != nullptr) {
    // Holds this request's thread for at most 100 looks of 50 ms, about five seconds, until the
    // port is published. After that the page is written with whatever port() returns.
    for (int look = 0; look < 100 && !display.published->ready(); ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::uint16_t port = display.published != nullptr ? display.published->port() : http_api::first_api_port;
  Response response;
  response.content_type = "text/html; charset=utf-8";
  response.body = second_display_page(port);
  // The page has the port written into it, so a stored copy could send a later run's window to the
  // wrong port.
  response.headers.add("Cache-Control", "no-store, no-cache, must-revalidate");
  response.headers.add("Pragma", "no-cache");
  return response;
}

// Runs before the read: a poll that has seen the current revision waits for
// the next one on the server's loop. A query that cannot be read does not
// wait; the read refuses it.
http_api::Unwatch state_watch(SecondDisplay& display, const Request& request, http_api::Wake wake) {
  auto query = http_api::query_record<records::SecondDisplayStateQuery>(request);
  if (!query) return {};
  // `since` is the revision the caller has already seen.
  return display.state.second_display_watch(query->since, std::move(wake));
}

Response state_read_route(SecondDisplay& display, const Request& request) {
  auto query = http_api::query_record<records::SecondDisplayStateQuery>(request);
  // The error is already a complete response and goes out as it is.
  if (!query) return query.error();
  // The reply does not depend on `since`: that value only decides how long the watch waits, so a
  // poll whose wait ran out gets the current state too.
  return http_api::json_response(200, display.state.second_display_state_read());
}

Response state_write_route(SecondDisplay& display, const Request& request) {
  auto body = http_api::json_value_body(request);
  if (!body) return body.error();
  // The state must stay an object (or empty) for the page to read it.
  if (!body->is_object() && !body->is_null())
    return http_api::text_response(422, "The second display state must be a JSON object");
  // A null body passes the check above and is handed on as null; it is not turned into an object
  // here.
  return http_api::json_response(200, display.state.second_display_state_write(std::move(*body)));
}

Response media_list_route(const Request& request) {
  auto query = http_api::query_record<records::MediaListQuery>(request);
  if (!query) return query.error();
  return http_api::json_response(200, second_display_media_list(query->folder));
}

Response media_file_route(const Request& request) {
  auto query = http_api::query_record<records::MediaFileQuery>(request);
  if (!query) return query.error();
  auto served = second_display_media_file(query->folder, query->file);
  if (auto* refused = std::get_if<MediaRefusal>(&served))
    return empty_response(static_cast<std::uint16_t>(refused->status));
  auto& file = std::get<MediaFile>(served);
  // Sent from the disk as it goes out: a video may be larger than the
  // memory the program should ever hold for one answer.
  Response response;
  response.content_type = file.content_type;
  // The descriptor moves into a shared FileBody, so it stays open after `served` is gone. The
  // announced size is the one taken when the file was opened.
  response.file_body = std::make_shared<http_api::FileBody>(http_api::FileBody{std::move(file.file), file.size});
  return response;
}

Response welcome_media_route(SecondDisplay& display) {
  auto bytes = platform::read_whole_file(display.resource_dir / "static" / "Welcome-vontrel-0001.png",
                                         welcome_picture_limit);
  // A missing picture, an unreadable one and one above the limit all end here with the same 404.
  if (!bytes) return empty_response(404);
  Response response;
  response.content_type = "image/png";
  response.body = std::move(*bytes);
  // 86400 seconds let a client reuse the picture for one day without asking again.
  response.headers.add("Cache-Control", "public, max-age=86400");
  return response;
}

Json zoom_reply(double zoom) {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["zoom"] = zoom;
  return reply;
}

Response zoom_write_route(SecondDisplay& display, const Request& request) {
  auto body = http_api::json_body<records::SecondDisplayZoomRequest>(request);
  if (!body) return body.error();
  // The save returns the zoom it really stored, which can differ from the one sent: 2 is stored as
  // 1.8. The reply below therefore carries `*saved`, so the caller sees the value in force.
  auto saved = shell::second_display_zoom_save(display.zoom_file, body->zoom);
  if (!saved) {
    Json reply = Json::object();
    reply["ok"] = false;
    reply["error"] = saved.error().message;
    // 500 is the status of an ordinary failure. The error itself is passed along with it because a
    // lack of descriptors is answered as 503 instead.
    return http_api::failure_response(500, saved.error(), reply);
  }
  return http_api::json_response(200, zoom_reply(*saved));
}

}  // namespace

std::string second_display_page(std::uint16_t port) {
  // Built from pointer and size, so the copy does not depend on a terminating zero.
  std::string page(reinterpret_cast<const char*>(vontrel_second_display_page_html),
                   static_cast<std::size_t>(vontrel_second_display_page_html_size));
  return replace_all(std::move(page), "__VONTREL_API_PORT__", std::to_string(port));
}

Json second_display_monitors(platform::App* app) {
  std::size_t count = 0;
  if (app != nullptr) {
    // Starts as a failure so that a missing "main" window leads to the application's own list,
    // just as a failed query of that window does. An empty list from "main" is a success and
    // counts as 0 monitors.
    Result<std::vector<platform::Monitor>> monitors = fail("");
    if (auto main = app->window("main")) monitors = main->available_monitors();
    if (!monitors) monitors = app->monitors();
    if (monitors) count = monitors->size();
  }
  Json reply = Json::object();
  reply["monitorCount"] = count;
  reply["hasSecondary"] = count >= 2;
  return reply;
}

Result<void> add_routes(http_api::Router& router, SecondDisplay& display) {
  SecondDisplay* d = &display;
  http_api::RouteOptions large;
  // Only the route that writes the state gets the larger body limit; the zoom's POST keeps the
  // router's default.
  large.body_limit = http_api::large_body_limit;
  // The whole array is built before any outcome is looked at, so every route is tried even when an
  // early one fails.
  const std::pair<std::string_view, Result<void>> added[] = {
      {"page", router.add("GET", "/second-display/native", [d](const Request&) { return page_route(*d); })},
      {"state", router.add_waiting("GET", "/second-display/state",
                                   http_api::RouteWait{[d](const Request& r, http_api::Wake wake) {
                                                         // The watch and the read each get the request and
                                                         // parse it on their own, since nothing is handed
                                                         // from one to the other.
                                                         return state_watch(*d, r, std::move(wake));
                                                       },
                                                       state_wait_limit},
                                   [d](const Request& r) { return state_read_route(*d, r); })},
      {"state",
       router.add(
           "POST", "/second-display/state", [d](const Request& r) { return state_write_route(*d, r); }, large)},
      {"available", router.add("GET", "/second-display/available",
                               [d](const Request&) {
                                 // The pointer is loaded for each request, so the shell is seen as
                                 // soon as it has been stored, without adding the routes again.
                                 return http_api::json_response(200, second_display_monitors(d->app.load()));
                               })},
      {"media", router.add("GET", "/second-display/media-list", media_list_route)},
      {"media", router.add("GET", "/second-display/media", media_file_route)},
      {"welcome", router.add("GET", "/welcome-default-media", [d](const Request&) { return welcome_media_route(*d); })},
      {"zoom", router.add("GET", "/second-display/zoom",
                          [d](const Request&) {
                            // Read from the file at each call, so there is no second copy of the
                            // zoom to keep in step with a save.
                            return http_api::json_response(200,
                                                           zoom_reply(shell::read_second_display_zoom(d->zoom_file)));
                          })},
      {"zoom", router.add("POST", "/second-display/zoom", [d](const Request& r) { return zoom_write_route(*d, r); })},
  };
  // The first failure in the order above is the one reported.
  for (const auto& [name, outcome] : added)
    if (!outcome) return outcome;
  return {};
}

}  // namespace vontrel::devices
