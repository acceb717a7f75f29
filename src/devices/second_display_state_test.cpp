/*
 * Drives the state object directly, without a server: writes go in, reads come out, and wake-ups
 * are plain counters. The revision in each answer shows whether a step counted as a change.
 * Payment timers are tested by giving the event a time in the past rather than by sleeping.
 * Because wakes run inside the write that causes them, the counters can be checked as soon as the
 * write returns.
 */
#include "devices/second_display_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/second_display_rules.hpp"

namespace vontrel::devices {
namespace {

// The whole object is compared, so a new key in the initial state has to be added here too.
// Revision 0 also shows that a plain read is not a change.
TEST(SecondDisplayState, FirstReadIsTheInitialState) {
  SecondDisplayState state;
  EXPECT_EQ(state.second_display_state_read(),
            Json::parse(R"({"type":"idle","cart":[],"totals":{"total":0,"totalQty":0,"totalItems":0},"settings":{},)"
                        R"("theme":{"theme":"cerberus","dark":true},"updatedAt":0,"revision":0})"));
}

TEST(SecondDisplayState, ACartUpdateKeepsTheThemeAndGetsATime) {
  SecondDisplayState state;
  // Taken before the write, so the time filled in by the write can be equal or later but not
  // earlier.
  auto before = shell::unix_millis_now();
  EXPECT_EQ(state.second_display_state_write(Json::parse(R"({"type":"cart-update","cart":[{"product":"A"}]})")),
            Json::parse(R"({"ok":true})"));
  Json read = state.second_display_state_read();
  EXPECT_EQ(read["revision"], 1);
  EXPECT_EQ(read["theme"], Json::parse(R"({"theme":"cerberus","dark":true})"));
  EXPECT_GE(read["updatedAt"].get<std::int64_t>(), before);
  EXPECT_EQ(read["cart"], Json::parse(R"([{"product":"A"}])"));
  // Keys stay in the order they were sent, the added ones last.
  std::vector<std::string> keys;
  // Items are walked in stored order, which a comparison with a parsed object would not pin down
  // as plainly. The time is added before the theme, and the revision comes last because the read
  // adds it to its copy.
  for (const auto& [key, value] : read.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "cart", "updatedAt", "theme", "revision"}));
}

TEST(SecondDisplayState, AFreshPaymentScreenStaysForAnEmptyCart) {
  SecondDisplayState state;
  // Carries no "updatedAt", so the write stamps it with the current time and the 10 on its timer
  // has only just begun.
  Json payment = Json::parse(R"({"type":"payment-done","total":10,"settings":{"g_secondDisplayChangeTimer":10}})");
  state.second_display_state_write(payment);
  EXPECT_EQ(state.second_display_state_write(Json::parse(R"({"type":"cart-update","cart":[]})")),
            Json::parse(R"({"ok":true,"keptPayment":true})"));
  Json read = state.second_display_state_read();
  EXPECT_EQ(read["type"], "payment-done");
  // Still 1: the payment raised it, the refused cart did not.
  EXPECT_EQ(read["revision"], 1);
}

TEST(SecondDisplayState, AnExpiredPaymentScreenTurnsIntoAnEmptyCart) {
  SecondDisplayState state;
  // 6000 ms back is past the timer of "5" below, which is given as a string here and as a number
  // in the test above.
  std::int64_t old = shell::unix_millis_now() - 6000;
  state.second_display_state_write(Json{{"type", "payment-done"},
                                        {"updatedAt", old},
                                        {"settings", {{"g_secondDisplayChangeTimer", "5"}}},
                                        {"theme", {{"theme", "rose"}}}});
  // The read itself ends the screen. The write made revision 1 and this change makes 2, which the
  // same answer already carries.
  Json read = state.second_display_state_read();
  EXPECT_EQ(read["type"], "cart-update");
  EXPECT_EQ(read["cart"], Json::array());
  EXPECT_EQ(read["totals"], Json::parse(R"({"total":0,"totalQty":0,"totalItems":0})"));
  EXPECT_EQ(read["settings"], Json::parse(R"({"g_secondDisplayChangeTimer":"5"})"));
  // The settings are carried into the empty cart, the theme is not.
  EXPECT_FALSE(read.contains("theme"));
  EXPECT_EQ(read["revision"], 2);
  // The same empty cart that a fresh payment screen refuses is accepted now, since the state is no
  // longer a payment.
  EXPECT_EQ(state.second_display_state_write(Json::parse(R"({"type":"cart-update","cart":[]})")),
            Json::parse(R"({"ok":true})"));
}

TEST(SecondDisplayState, ThemeUpdatesMerge) {
  SecondDisplayState state;
  // "vars" is an array, not an object, so it is dropped; the missing name and dark flag take their
  // defaults. The type stays "idle" because a theme update does not replace the event.
  state.second_display_state_write(Json::parse(R"({"type":"theme-update","vars":[1]})"));
  Json read = state.second_display_state_read();
  EXPECT_EQ(read["type"], "idle");
  EXPECT_EQ(read["theme"], Json::parse(R"({"theme":"cerberus","dark":true})"));
  state.second_display_state_write(
      Json::parse(R"({"type":"theme-update","theme":"rose","dark":false,"vars":{"a":"#fff"}})"));
  EXPECT_EQ(state.second_display_state_read()["theme"],
            Json::parse(R"({"theme":"rose","dark":false,"vars":{"a":"#fff"}})"));
}

// A null payload is stored as it is. The theme update after it finds no object to write into, so
// the state stays null, yet the revision still goes from 1 to 2.
TEST(SecondDisplayState, NullStateAnswersOnlyTheRevision) {
  SecondDisplayState state;
  state.second_display_state_write(nullptr);
  EXPECT_EQ(state.second_display_state_read(), Json::parse(R"({"revision":1})"));
  state.second_display_state_write(Json::parse(R"({"type":"theme-update"})"));
  EXPECT_EQ(state.second_display_state_read(), Json::parse(R"({"revision":2})"));
}

TEST(SecondDisplayState, AReaderOfTheCurrentRevisionIsWokenOnceAtTheNextChange) {
  SecondDisplayState state;
  int wakes = 0;
  auto unwatch = state.second_display_watch(0, [&] { ++wakes; });
  ASSERT_TRUE(unwatch) << "an unchanged revision waits";
  EXPECT_EQ(state.waiting_readers(), 1u);
  EXPECT_EQ(wakes, 0);
  state.second_display_state_write(Json::parse(R"({"type":"clear"})"));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(state.waiting_readers(), 0u);
  state.second_display_state_write(Json::parse(R"({"type":"clear"})"));
  EXPECT_EQ(wakes, 1) << "a woken reader is forgotten";
  // Its entry went with the wake, so this late call must do nothing; callers may unwatch whichever
  // way the wait ended.
  unwatch();
  Json read = state.second_display_state_read();
  EXPECT_EQ(read["type"], "clear");
  EXPECT_EQ(read["revision"], 2);
}

TEST(SecondDisplayState, ReadersOfAnotherRevisionDoNotWaitAndAnEndedWaitIsForgotten) {
  SecondDisplayState state;
  int wakes = 0;
  EXPECT_FALSE(state.second_display_watch(std::nullopt, [&] { ++wakes; }));
  // Revision 0 is current, so 5 is a mismatch: a number ahead of the counter does not wait either.
  EXPECT_FALSE(state.second_display_watch(5, [&] { ++wakes; }));
  EXPECT_EQ(state.waiting_readers(), 0u);

  // A wait that ended at its limit stops watching; the next change wakes
  // only the readers still waiting.
  auto timed_out = state.second_display_watch(0, [&] { ++wakes; });
  // Adds 10 where the other adds 1, so the sum tells who was woken: 10 means this reader alone, 11
  // would mean both.
  auto waiting = state.second_display_watch(0, [&] { wakes += 10; });
  EXPECT_EQ(state.waiting_readers(), 2u);
  timed_out();
  EXPECT_EQ(state.waiting_readers(), 1u);
  state.second_display_state_write(Json::parse(R"({"type":"clear"})"));
  EXPECT_EQ(wakes, 10);
  waiting();
}

}  // namespace
}  // namespace vontrel::devices
