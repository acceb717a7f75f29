#include "roraru_agent/agent_log.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "roraru_agent/agent_paths.hpp"

namespace vontrel::roraru_agent {

std::string log_stamp(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
  using namespace std::chrono;
  const sys_days day = floor<days>(instant);
  const year_month_day date(day);
  const auto in_day = instant - day;
  const hh_mm_ss<nanoseconds> clock(in_day);
  std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  const long long nanos = clock.subseconds().count();
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      stamp += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      stamp += fmt::format(".{:06}", nanos / 1'000);
    } else {
      stamp += fmt::format(".{:09}", nanos);
    }
  }
  stamp += "+00:00";
  return stamp;
}

void agent_log(std::string_view message) {
  auto path = agent_log_path();
  if (!path) return;
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  std::string line = log_stamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  line += ' ';
  line += message;
  line += '\n';
  // One write of the whole line, so lines of concurrent callers stay whole.
  std::ofstream file(*path, std::ios::app | std::ios::binary);
  if (!file) return;
  file.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace vontrel::roraru_agent
