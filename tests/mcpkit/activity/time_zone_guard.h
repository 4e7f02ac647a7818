#pragma once
// Local wall-clock times for tests that fix the zone with TimeZoneGuard.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/env_guard.h"

namespace zulmo::test {

// A local wall-clock time in the current zone.
inline std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> localTime(
    int year, int month, int day, int hour, int minute) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;
  return std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>{
      std::chrono::seconds{std::mktime(&local)}};
}

}  // namespace zulmo::test
