/*
 * Feeds lists of end times to PageProcessDeaths and compares every answer, then looks for the key
 * phrases in the page shown after giving up.
 */
#include "platform/page_process_deaths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vontrel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = PageProcessDeaths::Clock;

struct DeathCase {
  const char* name;
  // Each end yields one answer, so steps needs as many entries as this list.
  std::vector<Clock::duration> at;  // each end's time from the first
  std::vector<PageDeathStep> steps;
};

TEST(PageProcessDeaths, TheThirdEndWithinAMinuteGivesUp) {
  constexpr auto reload = PageDeathStep::reload;
  constexpr auto give_up = PageDeathStep::give_up;
  // In the quiet spell case, the ends at 0 and 1 s are 90 and 89 s old when the one at 90 s comes,
  // so both are dropped. The count then runs 1, 2, 3 and the last end gives up.
  const DeathCase cases[] = {
      {"one end", {0s}, {reload}},
      {"three at once", {0s, 0s, 0s}, {reload, reload, give_up}},
      {"the third just within the minute", {0s, 1s, 60s - 1ms}, {reload, reload, give_up}},
      {"the third a minute after the first", {0s, 1s, 60s}, {reload, reload, reload}},
      {"ends a long way apart", {0s, 40s, 80s, 120s}, {reload, reload, reload, reload}},
      {"a fourth after giving up still gives up", {0s, 1s, 2s, 3s}, {reload, reload, give_up, give_up}},
      {"a quiet spell forgets the old ends", {0s, 1s, 90s, 91s, 92s}, {reload, reload, reload, reload, give_up}},
  };
  for (const DeathCase& c : cases) {
    PageProcessDeaths deaths;
    const Clock::time_point start = Clock::now();
    std::vector<PageDeathStep> steps;
    // Times are computed from one start, so the test does not have to wait.
    for (Clock::duration at : c.at) steps.push_back(deaths.died(start + at));
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

TEST(PageProcessDeaths, TheShellsOwnPageSaysWhatHappenedAndWhatToDo) {
  const std::string page = page_gave_up_html();
  // The 3 comes from page_deaths_before_giving_up; changing that constant means changing this text
  // and the cases above.
  EXPECT_NE(page.find("stopped 3 times within a minute"), std::string::npos) << page;
  EXPECT_NE(page.find("start it again"), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"vontrel-screen-stopped\""), std::string::npos) << page;
}

}  // namespace
}  // namespace vontrel::platform
