/*
 * Runs the second display's routes on a real local server inside this process and checks replies,
 * headers and the files left on disk. Served ties a temporary folder, the shared display and the
 * server together, and most tests talk only through it. Plain socket clients take over where a
 * body is too large to hold or where a connection must be open before the process runs out of
 * descriptors. The monitor count and the path helper are also called directly.
 */
#include "devices/second_display_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "devices/second_display_media.hpp"
#include "http_api/test_support.hpp"
#include "platform/fake_app.hpp"
#include "testing/files.hpp"
#include "testing/peak_memory.hpp"
#include "testing/ports.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::devices {
namespace {

namespace fs = std::filesystem;
using http_api::test::TestServer;

// The order of the members matters: they are destroyed from last to first, so the server stops
// before the display its routes point to, and before the folder it serves from.
struct Served {
  vontrel::testing::TempFolder data{"vontrel-sd"};
  SecondDisplay display;
  std::unique_ptr<TestServer> server;

  Served() {
    // Nothing here creates "appdata" or "resources". The first zoom save has to make its own
    // folder, and the welcome picture is missing until a test writes it.
    display.zoom_file = data / "appdata" / "second-display-zoom.txt";
    display.resource_dir = data / "resources";
    start();
  }
  // Can be called again once the old server is gone: the router is new, while the display and its
  // files carry over, as in a restart of the program.
  void start() {
    http_api::Router router;
    EXPECT_TRUE(add_routes(router, display).has_value());
    server = std::make_unique<TestServer>(std::move(router));
    // The published port belongs to the server, so the pointer has to be set anew for each one. It
    // is null while the routes are added, which is fine because only a page request reads it.
    display.published = &server->published;
  }
  http_api::CollectedReply get(const std::string& path) { return server->call("GET", path); }
  http_api::CollectedReply post(const std::string& path, const std::string& body) {
    return server->call("POST", path, {{"content-type", "application/json"}}, body);
  }
};

// Percent-encodes everything but letters, digits, '.', '-' and '_', so "../a" becomes "..%2Fa" and
// a whole path fits into one query value. The bytes are taken as unsigned because std::isalnum is
// undefined for negative values.
std::string query_text(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

TEST(SecondDisplayRoutes, ThePageCarriesThePortAndNoToken) {
  Served s;
  // The last argument leaves the token out of the call: the page has to be served without it.
  auto page = s.server->call("GET", "/second-display/native?v=1", {}, {}, false);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(http_api::test::header_of(page, "content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(http_api::test::header_of(page, "cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(http_api::test::header_of(page, "pragma"), "no-cache");
  EXPECT_EQ(page.text.find("__VONTREL_API_PORT__"), std::string::npos);
  // The quotes are part of the search, so the port cannot be found by chance inside a longer
  // number.
  EXPECT_NE(page.text.find("'" + std::to_string(s.server->server->port()) + "'"), std::string::npos);
  EXPECT_EQ(page.text.find(s.server->server->token()), std::string::npos);
  EXPECT_NE(page.text.find("<title>Vontrel Second Display</title>"), std::string::npos);
}

TEST(SecondDisplayRoutes, StatePostAndLongPollOverHttp) {
  Served s;
  // Without `since` the read answers at once, even though nothing has been posted yet.
  auto first = Json::parse(s.get("/second-display/state").text);
  EXPECT_EQ(first["revision"], 0);
  // Revision 0 is the current one, so this call has to wait. It runs on its own thread because the
  // test must post while it hangs.
  auto waiting = std::async(std::launch::async, [&] { return s.get("/second-display/state?since=0"); });
  // A timeout is the wanted result here: after 200 ms the poll is still waiting.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  auto posted = s.post("/second-display/state", R"({"type":"cart-update","cart":[{"product":"K1"}]})");
  EXPECT_EQ(posted.text, R"({"ok":true})");
  // The long bound only matters when the test fails; a poll that wakes is ready much sooner.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the poll wakes at the change";
  auto woken = Json::parse(waiting.get().text);
  // Revision 1 shows that the poll was answered with the posted change and not merely at the end
  // of its wait.
  EXPECT_EQ(woken["revision"], 1);
  EXPECT_EQ(woken["cart"][0]["product"], "K1");

  // Four different refusals: a body that is JSON but no object, a body without a content type, a
  // `since` that is no number, and a call without the token.
  EXPECT_EQ(s.post("/second-display/state", "[1,2]").status, 422);
  EXPECT_EQ(s.server->call("POST", "/second-display/state", {}, "{}").status, 415);
  EXPECT_EQ(s.get("/second-display/state?since=x").status, 400);
  EXPECT_EQ(s.server->call("GET", "/second-display/state", {}, {}, false).status, 403) << "the token is required";
}

// More polls wait than the blocking pool has threads: a route that needs
// the pool answers before any of them ends, and every poll then gets the
// next change.
TEST(SecondDisplayRoutes, WaitingPollsLeaveTheBlockingPoolFree) {
  Served s;
  constexpr std::size_t polls = 80;
  // Declared after the server, so it is destroyed first. The destructor of a std::async future
  // blocks until its call has ended, and those calls still need the server.
  std::vector<std::future<http_api::CollectedReply>> waiting;
  for (std::size_t i = 0; i < polls; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return s.get("/second-display/state?since=0"); }));
  // Starting the threads does not mean that their requests have arrived. The loop looks every 20
  // ms until the server itself counts all 80 as waiting, or 60 seconds have passed.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       s.display.state.waiting_readers() < polls && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(s.display.state.waiting_readers(), polls);

  auto zoom = s.get("/second-display/zoom");
  EXPECT_EQ(zoom.status, 200);
  EXPECT_EQ(zoom.text, R"({"ok":true,"zoom":1.0})");
  std::size_t ended_before = 0;
  // A wait of zero seconds only looks. If a poll had already ended, it could have freed the thread
  // that answered the zoom, and the test would prove nothing.
  for (auto& poll : waiting)
    if (poll.wait_for(std::chrono::seconds(0)) == std::future_status::ready) ++ended_before;
  EXPECT_EQ(ended_before, 0u) << "polls ended before the zoom was answered";

  EXPECT_EQ(s.post("/second-display/state", R"({"type":"clear"})").text, R"({"ok":true})");
  for (auto& poll : waiting) {
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto woken = poll.get();
    EXPECT_EQ(woken.status, 200);
    // One post wakes all the polls, and each of them sees the same revision.
    EXPECT_EQ(Json::parse(woken.text)["revision"], 1) << woken.text;
  }
  // Answered polls must also be taken off the waiting count, or it would grow with every change.
  EXPECT_EQ(s.display.state.waiting_readers(), 0u);
}

TEST(SecondDisplayRoutes, MonitorCount) {
  // Declared before Served, so it outlives the server whose display is given its address below.
  platform::FakeApp app;
  EXPECT_EQ(second_display_monitors(nullptr), Json::parse(R"({"monitorCount":0,"hasSecondary":false})"));
  EXPECT_EQ(second_display_monitors(&app), Json::parse(R"({"monitorCount":0,"hasSecondary":false})"));
  app.app_monitors = {{0, 0, 800, 600}};
  // There is no "main" window yet, so the application's own list is counted.
  EXPECT_EQ(second_display_monitors(&app), Json::parse(R"({"monitorCount":1,"hasSecondary":false})"));
  auto main = app.add_window("main");
  main->monitors = {{0, 0, 800, 600}, {800, 0, 800, 600}};
  // The window sees two monitors and the application one: the window's answer wins.
  EXPECT_EQ(second_display_monitors(&app), Json::parse(R"({"monitorCount":2,"hasSecondary":true})"));
  Served s;
  s.display.app.store(&app);
  EXPECT_EQ(s.get("/second-display/available").text, R"({"monitorCount":2,"hasSecondary":true})");
}

TEST(SecondDisplayRoutes, MediaListAndFiles) {
  Served s;
  const fs::path media = s.data / "media";
  // A folder whose name looks like a picture: the extension alone must not get it listed or
  // served.
  fs::create_directories(media / "x.png");
  vontrel::testing::write_text(media / "Clip.MP4", "video-bytes");
  vontrel::testing::write_text(media / "a.png", "png-bytes");
  vontrel::testing::write_text(media / "notes.txt", "text");
  vontrel::testing::write_text(s.data / "secret.png", "outside");
  // Two links that differ only in their target: the first leads out of the folder and must be
  // refused, the second stays inside and counts as a file.
  fs::create_symlink(s.data / "secret.png", media / "escape.png");
  fs::create_symlink(media / "a.png", media / "same.png");
  const std::string folder = query_text(media.string());

  auto list = Json::parse(s.get("/second-display/media-list?folder=" + folder).text);
  // Collected into a map because a directory is listed in no fixed order.
  std::map<std::string, std::string> listed;
  for (const auto& f : list["files"]) listed[f["name"]] = f["type"];
  EXPECT_EQ(listed,
            (std::map<std::string, std::string>{{"Clip.MP4", "video"}, {"a.png", "image"}, {"same.png", "image"}}));
  // A folder that does not exist gives an empty list, while a call that names no folder at all is
  // refused.
  EXPECT_EQ(s.get("/second-display/media-list?folder=" + query_text((s.data / "none").string())).text,
            R"({"files":[]})");
  EXPECT_EQ(s.get("/second-display/media-list").status, 400);

  // Only the last name of `file` counts. "../a.png" is therefore served from the folder itself,
  // and "../secret.png" is looked for inside it, where there is no such file. The 400 cases are
  // those that leave no name at all.
  struct Case {
    const char* file;
    unsigned status;
    const char* content_type;
    const char* body;
  } cases[] = {
      {"Clip.MP4", 200, "video/mp4", "video-bytes"},
      {"..\\..\\other\\a.png", 200, "image/png", "png-bytes"},
      {"../a.png", 200, "image/png", "png-bytes"},
      {"same.png", 200, "image/png", "png-bytes"},
      {"notes.txt", 404, nullptr, ""},
      {"x.png", 404, nullptr, ""},
      {"missing.png", 404, nullptr, ""},
      {"escape.png", 404, nullptr, ""},
      {"../secret.png", 404, nullptr, ""},
      {"", 400, nullptr, ""},
      {"a/..", 400, nullptr, ""},
      {"/", 400, nullptr, ""},
      {"C:", 400, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto reply = s.get("/second-display/media?folder=" + folder + "&file=" + query_text(c.file));
    EXPECT_EQ(reply.status, c.status) << c.file;
    // A refusal has an empty body, so the same comparison serves both kinds of case.
    EXPECT_EQ(reply.text, c.body) << c.file;
    if (c.content_type) {
      EXPECT_EQ(http_api::test::header_of(reply, "content-type"), c.content_type) << c.file;
    }
  }
}

// The byte a test media file holds at `at`: no run repeats within a piece.
std::uint8_t media_byte(std::uint64_t at) { return static_cast<std::uint8_t>((at * 131 + at / 65521) % 251); }

// What a plain socket client saw of one GET: the status, the announced
// length and whether the body matched media_byte, read as it came and never
// held.
struct StreamedFetch {
  int status = 0;
  // Stays 0 when the reply has no Content-Length header.
  std::uint64_t announced = 0;
  std::uint64_t received = 0;
  // Starts true and so also holds for an empty body; it means something only together with
  // `received`.
  bool bytes_match = true;
};

StreamedFetch fetch_streamed(std::uint16_t port, const std::string& token, const std::string& path) {
  StreamedFetch fetch;
  const int fd = vontrel::testing::loopback_connection(port);
  if (fd < 0) {
    ADD_FAILURE() << "no connection";
    return fetch;
  }
  // "Connection: close" makes the server end the connection after the body, which is how the loop
  // below knows that it has everything.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nx-vontrel-token: " + token + "\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a closed connection into an error of this call; otherwise SIGPIPE would end
  // the whole test program.
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string head;
  std::vector<char> block(256 * 1024);
  bool in_body = false;
  for (;;) {
    const ssize_t n = ::recv(fd, block.data(), block.size(), 0);
    // The end of the connection and an error both stop the loop. A body cut short shows in
    // `received`.
    if (n <= 0) break;
    std::string_view got(block.data(), static_cast<std::size_t>(n));
    if (!in_body) {
      head.append(got);
      // The search covers all that was collected, because the blank line that ends the headers may
      // be split across two reads.
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_body = true;
      // "HTTP/1.1 " takes nine characters, and the three digits of the status follow.
      fetch.status = std::stoi(head.substr(9, 3));
      const auto length = head.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". The number ends at the line break, where
      // std::stoull stops by itself.
      if (length != std::string::npos) fetch.announced = std::stoull(head.substr(length + 16));
      // The last read may already hold the start of the body. From here on `got` points into
      // `head`, so `head` must not change until the bytes have been compared.
      got = std::string_view(head).substr(end + 4);
    }
    for (char c : got) {
      // `received` is also the offset of this byte in the file, so a lost or repeated piece shows
      // up as a mismatch.
      if (static_cast<std::uint8_t>(c) != media_byte(fetch.received)) fetch.bytes_match = false;
      ++fetch.received;
    }
    // Only now is it free of use by `got`. It stays empty for the rest of the body, so the client
    // does not hold the file either.
    head.clear();
  }
  ::close(fd);
  return fetch;
}

// A large video goes out from the disk piece by piece, every byte as the
// file holds it, while the program holds only a piece of it at a time.
TEST(SecondDisplayRoutes, ALargeMediaFileIsSentFromTheDisk) {
  Served s;
  const fs::path media = s.data / "media";
  fs::create_directories(media);
  // 128 MiB, far above the growth allowed at the end, so an answer held whole in memory could not
  // pass.
  const std::uint64_t size = std::uint64_t{128} << 20;
  {
    std::ofstream out(media / "clip.mp4", std::ios::binary);
    std::vector<char> block(1 << 20);
    // Written in 128 blocks of 1 MiB; the size is an exact multiple, so the last block is full.
    // `at + i` keeps the pattern running across the blocks.
    for (std::uint64_t at = 0; at < size; at += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(media_byte(at + i));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Flushing brings out a write error, such as a full disk, before the file is used.
    ASSERT_TRUE(out.flush());
  }
  // Started after the file is written and its block released, so that memory is not part of the
  // measured fetch.
  const vontrel::testing::PeakMemoryWatch memory;
  const StreamedFetch fetch = fetch_streamed(
      s.server->server->port(), s.server->server->token(),
      "/second-display/media?folder=" + query_text(media.string()) + "&file=clip.mp4");
  const std::int64_t growth = memory.growth();
  EXPECT_EQ(fetch.status, 200);
  EXPECT_EQ(fetch.announced, size);
  EXPECT_EQ(fetch.received, size);
  EXPECT_TRUE(fetch.bytes_match);
  // 16 MiB is an eighth of the file. The client's own 256 KiB block counts too, since client and
  // server share the process.
  EXPECT_LT(growth, 16 << 20);
}

TEST(SecondDisplayRoutes, WelcomePicture) {
  Served s;
  // The resource folder does not exist yet, and that is answered like a missing picture.
  EXPECT_EQ(s.get("/welcome-default-media").status, 404);
  fs::create_directories(s.data / "resources" / "static");
  vontrel::testing::write_text(s.data / "resources" / "static" / "Welcome-vontrel-0001.png", "\x89PNG");
  auto reply = s.get("/welcome-default-media");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(http_api::test::header_of(reply, "content-type"), "image/png");
  EXPECT_EQ(http_api::test::header_of(reply, "cache-control"), "public, max-age=86400");
  // A picture as large as the limit is served whole; one byte more is not.
  const std::string at_limit(welcome_picture_limit, 'p');
  // Exactly 1048576 bytes; the second write adds a single byte and turns the same request into a
  // 404.
  vontrel::testing::write_text(s.data / "resources" / "static" / "Welcome-vontrel-0001.png", at_limit);
  reply = s.get("/welcome-default-media");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, at_limit);
  vontrel::testing::write_text(s.data / "resources" / "static" / "Welcome-vontrel-0001.png", at_limit + "p");
  reply = s.get("/welcome-default-media");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.text, "");
}

TEST(SecondDisplayRoutes, TheZoomSurvivesARestart) {
  Served s;
  // No zoom has been saved yet, so this is the default.
  EXPECT_EQ(s.get("/second-display/zoom").text, R"({"ok":true,"zoom":1.0})");
  // The cases run in order against one file. They show the upper bound 1.8, the lower bound 0.5
  // and the rounding to two decimals, and the last one leaves the 1.23 that the rest of the test
  // relies on.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"zoom":2})", R"({"ok":true,"zoom":1.8})"},
      {R"({"zoom":0.1})", R"({"ok":true,"zoom":0.5})"},
      {R"({"zoom":1})", R"({"ok":true,"zoom":1.0})"},
      {R"({"zoom":1.234})", R"({"ok":true,"zoom":1.23})"},
  };
  for (const auto& [body, reply] : cases) EXPECT_EQ(s.post("/second-display/zoom", body).text, reply) << body;
  // A number written as a string is refused, and the next check shows that the file was left
  // alone.
  EXPECT_EQ(s.post("/second-display/zoom", R"({"zoom":"1.2"})").status, 422);
  EXPECT_EQ(vontrel::testing::read_text(s.display.zoom_file), "1.23");

  // A new server (the next run) reads the same file.
  s.server.reset();
  s.start();
  EXPECT_EQ(s.get("/second-display/zoom").text, R"({"ok":true,"zoom":1.23})");

  // A plain file stands where the save needs a folder, so the save fails whatever rights the test
  // runs with.
  vontrel::testing::write_text(s.data / "blocked", "file");
  s.display.zoom_file = s.data / "blocked" / "second-display-zoom.txt";
  auto failed = s.post("/second-display/zoom", R"({"zoom":1.5})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(Json::parse(failed.text)["ok"], false);
}

// With no descriptor left in the process, the zoom's save is answered as a
// call to make again shortly (503 with a Retry-After), never as a failure of
// the save itself, and the zoom stays as it was.
TEST(SecondDisplayRoutes, AZoomSavedWithNoDescriptorLeftIsAnsweredAsBusy) {
  Served s;
  // Gives the refused save an earlier value to leave in place.
  ASSERT_EQ(s.post("/second-display/zoom", R"({"zoom":1.2})").status, 200);
  const std::uint16_t port = s.server->server->port();
  const std::string head = "Host: 127.0.0.1:" + std::to_string(port) +
                           "\r\nx-vontrel-token: " + s.server->server->token() + "\r\n";
  // The connection is served before the descriptors are taken: the save is
  // what meets their want.
  http_api::test::RawClient client(port);
  ASSERT_TRUE(client.connected());
  // Sent without "Connection: close", so the same connection can carry the later POST.
  ASSERT_TRUE(client.send("GET /second-display/zoom HTTP/1.1\r\n" + head + "\r\n"));
  // Waits for the end of this reply's body, so none of its bytes are mistaken for the answer to
  // the save.
  ASSERT_NE(client.receive_until(R"("zoom":1.2})", std::chrono::seconds(60)).bytes.find(R"("zoom":1.2})"),
            std::string::npos);
  const std::string body = R"({"zoom":1.5})";
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // Only the soft limit is lowered, so it can be put back without special rights. At most 256
  // keeps the loop below short, and taking the smaller value never raises a limit that is already
  // lower.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  // Takes every free descriptor: the loop ends when open fails.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  // The connection is already open on both sides, so sending needs no new descriptor. The results
  // are only stored for now: a fatal check here would leave the test with the limit lowered and
  // the descriptors taken.
  const bool sent = client.send("POST /second-display/zoom HTTP/1.1\r\n" + head +
                                "content-type: application/json\r\nConnection: close\r\ncontent-length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string answer = sent ? client.receive_until("", std::chrono::seconds(60)).bytes : std::string();
  // Released before anything is checked, because the checks below read the zoom file and open a
  // new connection.
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_FALSE(taken.empty());
  ASSERT_TRUE(sent);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
  EXPECT_NE(answer.find("\r\nretry-after: 1\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("ok":false)"), std::string::npos) << answer;
  // The file is read directly as well as through the route, so both show that the refused save
  // changed nothing.
  EXPECT_EQ(vontrel::testing::read_text(s.display.zoom_file), "1.2");
  EXPECT_EQ(s.get("/second-display/zoom").text, R"({"ok":true,"zoom":1.2})");
}

// Mixes both separators in one table. "x/./" keeps "x" because "." and the empty last part are
// ignored, "x/.." loses it, and a bare drive is no name.
TEST(SecondDisplayMedia, LastPathComponent) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a.png", "a.png"},   {"..\\..\\other\\a.png", "a.png"},
      {"./b.png", "b.png"}, {"x/./", "x"},
      {"", std::nullopt},   {"x/..", std::nullopt},
      {"/", std::nullopt},  {"C:\\", std::nullopt},
  };
  for (const auto& [file, name] : cases) EXPECT_EQ(last_path_component(file), name) << file;
}

}  // namespace
}  // namespace vontrel::devices
