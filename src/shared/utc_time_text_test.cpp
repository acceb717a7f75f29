#include "shared/utc_time_text.hpp"

#include <gtest/gtest.h>

namespace vontrel::shared {
namespace {

using namespace std::chrono;

TEST(UtcTimeText, TheShortestFractionAndTheZeroOffset) {
  const sys_seconds second = sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{58};
  struct Case {
    nanoseconds past_second;
    const char* text;
  };
  const Case cases[] = {
      {nanoseconds{0}, "2024-02-29T23:59:58+00:00"},
      {milliseconds{5}, "2024-02-29T23:59:58.005+00:00"},
      {milliseconds{120}, "2024-02-29T23:59:58.120+00:00"},
      {microseconds{5}, "2024-02-29T23:59:58.000005+00:00"},
      {microseconds{1500}, "2024-02-29T23:59:58.001500+00:00"},
      {nanoseconds{123'456'000}, "2024-02-29T23:59:58.123456+00:00"},
      {nanoseconds{1}, "2024-02-29T23:59:58.000000001+00:00"},
      {nanoseconds{100}, "2024-02-29T23:59:58.000000100+00:00"},
      {nanoseconds{123'456'700}, "2024-02-29T23:59:58.123456700+00:00"},
      {milliseconds{999}, "2024-02-29T23:59:58.999+00:00"},
      {nanoseconds{999'999'999}, "2024-02-29T23:59:58.999999999+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utc_time_text(second + c.past_second), c.text) << c.past_second.count();
  }
  EXPECT_EQ(utc_time_text(system_clock::time_point{seconds(1'700'000'000)}), "2023-11-14T22:13:20+00:00");
  // Before 1970 the day still counts forward from midnight.
  EXPECT_EQ(utc_time_text(sys_days{year{1969} / 12 / 31} + hours{1} + milliseconds{250}),
            "1969-12-31T01:00:00.250+00:00");
}

}  // namespace
}  // namespace vontrel::shared
