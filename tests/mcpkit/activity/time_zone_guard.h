#pragma once
// Sets TZ for one test and puts the previous zone back afterwards.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zulmo::test {

class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZoneGuard() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

 private:
  std::optional<std::string> previous_;
};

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
