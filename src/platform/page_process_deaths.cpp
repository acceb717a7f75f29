/*
 * Decides from the recent page deaths whether to reload or give up, and builds the page shown
 * after giving up.
 */
#include "platform/page_process_deaths.hpp"

#include <fmt/format.h>

namespace vontrel::platform {

PageDeathStep PageProcessDeaths::died(Clock::time_point now) {
  // Times must not run backwards, since old ones are dropped from the front. With ends at 0, 1 and
  // 60 s the first is exactly a minute old and goes, which leaves two and a reload.
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= page_deaths_window) recent_.pop_front();
  return recent_.size() >= page_deaths_before_giving_up ? PageDeathStep::give_up : PageDeathStep::reload;
}

std::string page_gave_up_html() {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Screen stopped</title></head>"
      "<body style=\"font-family: sans-serif; margin: 3em;\"><h1>The screen stopped</h1>"
      "<p id=\"vontrel-screen-stopped\">This screen's page stopped {} times within a minute, so it is not loaded "
      "again. Close the program and start it again.</p></body></html>",
      page_deaths_before_giving_up);
}

}  // namespace vontrel::platform
