#include "devices/second_display_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "shell/second_display_rules.hpp"

namespace vontrel::devices {
namespace {

using namespace std::chrono_literals;

TEST(SecondDisplayState, FirstReadIsTheInitialState) {
  SecondDisplayState state;
  EXPECT_EQ(state.second_display_state_read(std::nullopt),
            Json::parse(R"({"type":"idle","cart":[],"totals":{"total":0,"totalQty":0,"totalItems":0},"settings":{},)"
                        R"("theme":{"theme":"cerberus","dark":true},"updatedAt":0,"revision":0})"));
}

TEST(SecondDisplayState, ACartUpdateKeepsTheThemeAndGetsATime) {
  SecondDisplayState state;
  auto before = shell::unix_millis_now();
  EXPECT_EQ(state.second_display_state_write(Json::parse(R"({"type":"cart-update","cart":[{"product":"A"}]})")),
            Json::parse(R"({"ok":true})"));
  Json read = state.second_display_state_read(std::nullopt);
  EXPECT_EQ(read["revision"], 1);
  EXPECT_EQ(read["theme"], Json::parse(R"({"theme":"cerberus","dark":true})"));
  EXPECT_GE(read["updatedAt"].get<std::int64_t>(), before);
  EXPECT_EQ(read["cart"], Json::parse(R"([{"product":"A"}])"));
  // Keys stay in the order they were sent, the added ones last.
  std::vector<std::string> keys;
  for (const auto& [key, value] : read.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "cart", "updatedAt", "theme", "revision"}));
}

TEST(SecondDisplayState, AFreshPaymentScreenStaysForAnEmptyCart) {
  SecondDisplayState state;
  Json payment = Json::parse(R"({"type":"payment-done","total":10,"settings":{"g_secondDisplayChangeTimer":10}})");
  state.second_display_state_write(payment);
  EXPECT_EQ(state.second_display_state_write(Json::parse(R"({"type":"cart-update","cart":[]})")),
            Json::parse(R"({"ok":true,"keptPayment":true})"));
  Json read = state.second_display_state_read(std::nullopt);
  EXPECT_EQ(read["type"], "payment-done");
  EXPECT_EQ(read["revision"], 1);
}

TEST(SecondDisplayState, AnExpiredPaymentScreenTurnsIntoAnEmptyCart) {
  SecondDisplayState state;
  std::int64_t old = shell::unix_millis_now() - 6000;
  state.second_display_state_write(Json{{"type", "payment-done"},
                                        {"updatedAt", old},
                                        {"settings", {{"g_secondDisplayChangeTimer", "5"}}},
                                        {"theme", {{"theme", "rose"}}}});
  Json read = state.second_display_state_read(std::nullopt);
  EXPECT_EQ(read["type"], "cart-update");
  EXPECT_EQ(read["cart"], Json::array());
  EXPECT_EQ(read["totals"], Json::parse(R"({"total":0,"totalQty":0,"totalItems":0})"));
  EXPECT_EQ(read["settings"], Json::parse(R"({"g_secondDisplayChangeTimer":"5"})"));
  EXPECT_FALSE(read.contains("theme"));
  EXPECT_EQ(read["revision"], 2);
  EXPECT_EQ(state.second_display_state_write(Json::parse(R"({"type":"cart-update","cart":[]})")),
            Json::parse(R"({"ok":true})"));
}

TEST(SecondDisplayState, ThemeUpdatesMerge) {
  SecondDisplayState state;
  state.second_display_state_write(Json::parse(R"({"type":"theme-update","vars":[1]})"));
  Json read = state.second_display_state_read(std::nullopt);
  EXPECT_EQ(read["type"], "idle");
  EXPECT_EQ(read["theme"], Json::parse(R"({"theme":"cerberus","dark":true})"));
  state.second_display_state_write(Json::parse(R"({"type":"theme-update","theme":"rose","dark":false,"vars":{"a":"#fff"}})"));
  EXPECT_EQ(state.second_display_state_read(std::nullopt)["theme"],
            Json::parse(R"({"theme":"rose","dark":false,"vars":{"a":"#fff"}})"));
}

TEST(SecondDisplayState, NullStateAnswersOnlyTheRevision) {
  SecondDisplayState state;
  state.second_display_state_write(nullptr);
  EXPECT_EQ(state.second_display_state_read(std::nullopt), Json::parse(R"({"revision":1})"));
  state.second_display_state_write(Json::parse(R"({"type":"theme-update"})"));
  EXPECT_EQ(state.second_display_state_read(std::nullopt), Json::parse(R"({"revision":2})"));
}

TEST(SecondDisplayState, ALongReadWakesAtTheNextChange) {
  SecondDisplayState state;
  auto waiting = std::async(std::launch::async, [&] { return state.second_display_state_read(0, 20s); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "an unchanged revision waits";
  state.second_display_state_write(Json::parse(R"({"type":"clear"})"));
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  Json read = waiting.get();
  EXPECT_EQ(read["type"], "clear");
  EXPECT_EQ(read["revision"], 1);
}

TEST(SecondDisplayState, ReadsOfAnotherRevisionAnswerAtOnceAndTheWaitEnds) {
  SecondDisplayState state;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(state.second_display_state_read(5, 20s)["revision"], 0);
  // Well before the 20 s the read would have waited.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(state.second_display_state_read(0, 100ms)["revision"], 0) << "the wait ends with the unchanged state";
}

}  // namespace
}  // namespace vontrel::devices
