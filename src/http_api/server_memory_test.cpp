// What a connection leaves the allocator holding after an answer: the free
// memory of a long answer's making goes back to the system once it is sent,
// that of a short one stays for the next calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "http_api/server_connection.hpp"
#include "http_api/test_support.hpp"
#include "platform/core/memory.hpp"
#include "testing/resident_memory.hpp"

namespace vontrel::http_api {
namespace {

using testing::resident_bytes;

// What the route frees before it answers: small blocks, each from the
// allocator's arenas rather than pages of its own.
constexpr std::size_t freed_bytes = 48 * 1024 * 1024;
constexpr std::size_t block_bytes = 4000;
// Resident memory that must go, or stay, for the answer to count: well
// inside the freed room, well outside what a server thread moves meanwhile.
constexpr std::size_t judged_bytes = 32 * 1024 * 1024;

struct MadeAnswer {
  std::size_t resident_after_free = 0;
  // Allocated after the freed blocks and kept past the answer, so that the
  // room they leave is not at the arena's end, which the allocator hands
  // back of itself.
  std::unique_ptr<char[]> kept;
};

// A route that writes and frees `freed_bytes` of small blocks, then answers
// `answer_bytes` ending in a marker.
Router router_answering(std::size_t answer_bytes, MadeAnswer& made) {
  Router router;
  EXPECT_TRUE(router
                  .add("GET", "/made",
                       [answer_bytes, &made](const Request&) {
                         std::vector<std::unique_ptr<char[]>> blocks;
                         for (std::size_t room = 0; room < freed_bytes; room += block_bytes) {
                           blocks.push_back(std::make_unique<char[]>(block_bytes));
                           blocks.back()[block_bytes - 1] = 1;
                         }
                         made.kept = std::make_unique<char[]>(block_bytes);
                         made.kept[0] = 1;
                         blocks.clear();
                         made.resident_after_free = resident_bytes("RssAnon:");
                         std::string body(answer_bytes - 5, 'a');
                         body += "<end>";
                         return text_response(200, std::move(body));
                       })
                  .has_value());
  EXPECT_TRUE(router.add("GET", "/next", [](const Request&) { return text_response(200, "next<end>"); }).has_value());
  return router;
}

TEST(AnswerMemory, OnlyAnAnswerOfTheReleaseSizeOrMoreHandsTheFreeMemoryBack) {
  struct Case {
    std::size_t answer_bytes;
    bool handed_back;
  };
  for (const Case c :
       {Case{platform::free_memory_release_bytes, true}, Case{platform::free_memory_release_bytes - 1, false}}) {
    MadeAnswer made;
    test::TestServer s(router_answering(c.answer_bytes, made));
    ASSERT_TRUE(s.server);
    const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.server->port()) +
                             "\r\nx-vontrel-token: " + s.server->token() + "\r\n\r\n";
    test::RawClient client(s.server->port());
    ASSERT_TRUE(client.send("GET /made" + head));
    const auto answer = client.receive_until("<end>", std::chrono::minutes(2));
    ASSERT_TRUE(answer.bytes.ends_with("<end>")) << c.answer_bytes;
    // The connection hands memory back, if at all, before it reads its next
    // head: once the next answer is here, it has.
    ASSERT_TRUE(client.send("GET /next" + head));
    ASSERT_TRUE(client.receive_until("next<end>", std::chrono::minutes(2)).bytes.ends_with("next<end>"));
    const std::size_t resident_now = resident_bytes("RssAnon:");
    ASSERT_GT(made.resident_after_free, freed_bytes) << "the freed blocks were never resident";
    if (c.handed_back) {
      EXPECT_LT(resident_now + judged_bytes, made.resident_after_free) << c.answer_bytes;
    } else {
      EXPECT_GT(resident_now + judged_bytes, made.resident_after_free) << c.answer_bytes;
    }
  }
}

}  // namespace
}  // namespace vontrel::http_api
