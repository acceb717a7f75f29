#pragma once
// What the shell does when a window's page process ends under it (a crash
// in the engine or a graphics driver, the kernel's out-of-memory killer):
// the page is loaded again, unless it has died so often of late that a
// reload would only loop, when the window shows a page of the shell's own
// that says so.
//
// Contract: one record a window, kept on the main thread; the times are the
// caller's steady clock.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace vontrel::platform {

// How many ends within how long make the shell stop reloading a page.
inline constexpr std::size_t page_deaths_before_giving_up = 3;
inline constexpr std::chrono::seconds page_deaths_window = std::chrono::minutes(1);

enum class PageDeathStep { reload, give_up };

class PageProcessDeaths {
 public:
  using Clock = std::chrono::steady_clock;
  // Records an end at `now` and answers what to do about it.
  PageDeathStep died(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

// The page the shell shows in place of one whose process kept ending: it
// says so and tells the shop what to do.
std::string page_gave_up_html();

}  // namespace vontrel::platform
