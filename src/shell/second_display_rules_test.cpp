/*
 * Checks the rules with tables of named cases, each run by one loop that prints the case's name or
 * text when it fails. The event cases use a fixed `now`, so their outcome does not depend on the
 * clock. The zoom tests write and read real files in a temporary folder of their own. Many cases
 * sit right at a limit and one step past it, so a changed limit or comparison shows up as one
 * failing case.
 */
#include "shell/second_display_rules.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

// The times in the cases are written out relative to this value: 1699999970000 is 30000 ms before
// it. Changing it means changing them all.
constexpr std::int64_t now = 1'700'000'000'000;

struct DueCase {
  const char* name;
  const char* event;
  std::int64_t now;
  bool due;
};

TEST(SecondDisplayRules, ChangeDue) {
  // Pairs around a limit differ by one millisecond: with the text "45", 1699999955000 is exactly
  // 45000 ms old and not due, 1699999954999 is due. The `true` case is 25000 ms old, so it is not
  // due under the default 30 s, but would be if `true` were read as 1 and raised to 3 s.
  const DueCase cases[] = {
      {"no updatedAt", R"({"type":"payment-done"})", now, false},
      {"updatedAt zero", R"({"updatedAt":0})", now, false},
      {"negative text", R"({"updatedAt":"-5"})", now, false},
      {"digits text counts", R"({"updatedAt":"1699999969999"})", now, true},
      {"exactly 30 s is not due", R"({"updatedAt":1699999970000})", now, false},
      {"30.001 s is due", R"({"updatedAt":1699999969999})", now, true},
      {"timer 1 counts as 3 s", R"({"updatedAt":1699999996999,"settings":{"g_secondDisplayChangeTimer":1}})", now,
       true},
      {"timer 1 at 3 s not due", R"({"updatedAt":1699999997000,"settings":{"g_secondDisplayChangeTimer":1}})", now,
       false},
      {"timer 1000 counts as 300 s", R"({"updatedAt":1699999700000,"settings":{"g_secondDisplayChangeTimer":1000}})",
       now, false},
      {"text 45", R"({"updatedAt":1699999955000,"settings":{"g_secondDisplayChangeTimer":"45"}})", now, false},
      {"text 45 passed", R"({"updatedAt":1699999954999,"settings":{"g_secondDisplayChangeTimer":"45"}})", now, true},
      {"12.5 reads as absent", R"({"updatedAt":1699999969999,"settings":{"g_secondDisplayChangeTimer":12.5}})", now,
       true},
      {"true reads as absent", R"({"updatedAt":1699999975000,"settings":{"g_secondDisplayChangeTimer":true}})", now,
       false},
      {"clock set back", R"({"updatedAt":1700000005000})", now, false},
      {"far past saturates", R"({"updatedAt":9223372036854775807})", -9223372036854775807 - 1, false},
      {"not an object", R"([1,2])", now, false},
  };
  for (const auto& c : cases) EXPECT_EQ(second_display_change_due(Json::parse(c.event), c.now), c.due) << c.name;
}

TEST(SecondDisplayRules, KeepPaymentDoneScreen) {
  // 2000 ms old with a timer of 10 s, so it is still fresh.
  const char* fresh_payment =
      R"({"type":"payment-done","updatedAt":1699999998000,"settings":{"g_secondDisplayChangeTimer":10}})";
  // 10001 ms old, one millisecond past its timer of 10 s.
  const char* old_payment =
      R"({"type":"payment-done","updatedAt":1699999989999,"settings":{"g_secondDisplayChangeTimer":10}})";
  // Each case after the first changes one condition of the rule, and each such change alone must
  // let the incoming event through.
  struct Case {
    const char* name;
    const char* current;
    const char* incoming;
    bool keep;
  } cases[] = {
      {"empty cart keeps a fresh payment", fresh_payment, R"({"type":"cart-update","cart":[]})", true},
      {"a cart with a line replaces it", fresh_payment, R"({"type":"cart-update","cart":[{"product":"A"}]})", false},
      {"a cart update without cart replaces it", fresh_payment, R"({"type":"cart-update"})", false},
      {"a cart that is no array replaces it", fresh_payment, R"({"type":"cart-update","cart":{}})", false},
      {"another event replaces it", fresh_payment, R"({"type":"clear","cart":[]})", false},
      {"an expired payment is replaced", old_payment, R"({"type":"cart-update","cart":[]})", false},
      {"no payment screen", R"({"type":"cart-update","updatedAt":1699999998000})",
       R"({"type":"cart-update","cart":[]})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keep_payment_done_screen(Json::parse(c.current), Json::parse(c.incoming), now), c.keep) << c.name;
}

TEST(SecondDisplayRules, ZoomFileReadsLimitedAndRounded) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder / "second-display-zoom.txt";
  // Must come before the first write, while the file does not exist yet.
  EXPECT_EQ(read_second_display_zoom(file), 1.0) << "missing file";
  // File text and the zoom it must give. "2" and "5" are limited to 1.8, but "1e400" does not fit
  // a double and falls back to 1. "\xff" is not valid UTF-8.
  const std::pair<const char*, double> cases[] = {
      {"2", 1.8},   {"0.3", 0.5}, {"1.234", 1.23}, {" 1.256 \n", 1.26}, {" 1.5\n", 1.5}, {"abc", 1.0},  {"", 1.0},
      {"inf", 1.0}, {"nan", 1.0}, {"5", 1.8},      {"1e400", 1.0},      {"1.2x", 1.0},   {"\xff", 1.0},
  };
  // A number padded with white space to the file's limit, and one byte past.
  const std::string at_limit = "1.25" + std::string(second_display_zoom_file_limit - 4, ' ');
  // Both texts trim to "1.25", so only the size can make the difference: 64 bytes are read, 65 are
  // not.
  const std::string past_limit = at_limit + " ";
  for (const auto& [text, zoom] : cases) {
    testing::write_text(file, text);
    EXPECT_DOUBLE_EQ(read_second_display_zoom(file), zoom) << text;
  }
  testing::write_text(file, at_limit);
  EXPECT_DOUBLE_EQ(read_second_display_zoom(file), 1.25) << "at the limit";
  testing::write_text(file, past_limit);
  EXPECT_DOUBLE_EQ(read_second_display_zoom(file), 1.0) << "one byte past the limit";
}

TEST(SecondDisplayRules, ZoomSaveWritesTheShortestTextAndCreatesTheFolder) {
  testing::TempFolder folder;
  // Neither "app" nor "data" exists at the first save, which therefore has to create both; the
  // later saves find them there.
  const std::filesystem::path file = folder / "app" / "data" / "second-display-zoom.txt";
  // Requested zoom, saved zoom and the exact file text. A whole number is written without a point,
  // so 1.0 becomes "1".
  const std::tuple<double, double, const char*> cases[] = {
      {2.0, 1.8, "1.8"}, {0.1, 0.5, "0.5"},    {1.234, 1.23, "1.23"},
      {1.0, 1.0, "1"},   {1.25, 1.25, "1.25"}, {std::numeric_limits<double>::infinity(), 1.0, "1"},
  };
  for (const auto& [requested, saved, text] : cases) {
    auto outcome = second_display_zoom_save(file, requested);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_DOUBLE_EQ(*outcome, saved);
    // Every turn overwrites the same file, and "1" follows "1.23", so remains of a longer earlier
    // text would show here.
    EXPECT_EQ(testing::read_text(file), text);
    EXPECT_DOUBLE_EQ(read_second_display_zoom(file), saved) << "a restart reads back what was saved";
  }
}

TEST(SecondDisplayRules, ZoomSaveReportsAFolderThatCannotBeMade) {
  testing::TempFolder folder;
  // A plain file stands where the folder should be, so creating the folder fails and the save ends
  // before it writes.
  testing::write_text(folder / "blocker", "x");
  auto outcome = second_display_zoom_save(folder / "blocker" / "second-display-zoom.txt", 1.2);
  ASSERT_FALSE(outcome.has_value());
  // Only checks that there is a text, since its wording comes from the system's error.
  EXPECT_FALSE(outcome.error().message.empty());
}

TEST(SecondDisplayRules, ZoomPathFallsBackToTheWorkingFolder) {
  EXPECT_EQ(second_display_zoom_path(std::filesystem::path("/data/app")), "/data/app/second-display-zoom.txt");
  // The reason for the missing data folder is dropped; the path is built from the working folder
  // instead.
  EXPECT_EQ(second_display_zoom_path(fail("no data folder")),
            std::filesystem::current_path() / "second-display-zoom.txt");
}

TEST(SecondDisplayRules, MediaKindsAndContentTypes) {
  // `content_type` serves two checks: null means both that no type is given and that the file is
  // not supported. Mixed case must match, while ".jpg" alone is a name without an extension.
  struct Case {
    const char* path;
    const char* kind;
    const char* content_type;  // null: not served
  } cases[] = {
      {"Promo.JPEG", "image", "image/jpeg"},
      {"clip.m4v", "video", "video/x-m4v"},
      {"menu.pdf", "pdf", "application/pdf"},
      {"notes.txt", "file", nullptr},
      {"README", "file", nullptr},
      {".jpg", "file", nullptr},
      {"a.webm", "video", "video/webm"},
      {"b.GIF", "image", "image/gif"},
      {"c.tiff", "file", nullptr},
      {"Clip.MP4", "video", "video/mp4"},
      {"dir.png/x", "file", nullptr},
      {"/m/a.mov", "video", "video/quicktime"},
      {"x.bmp", "image", "image/bmp"},
      {"y.webp", "image", "image/webp"},
      {"z.png", "image", "image/png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_kind_of_path(c.path), c.kind) << c.path;
    EXPECT_EQ(is_supported_media_file(c.path), c.content_type != nullptr) << c.path;
    auto type = media_content_type(c.path);
    // value_or turns a missing type into a failed comparison, where reading an empty optional
    // would be undefined.
    if (c.content_type)
      EXPECT_EQ(type.value_or(""), c.content_type) << c.path;
    else
      EXPECT_FALSE(type.has_value()) << c.path;
  }
}

}  // namespace
}  // namespace vontrel::shell
