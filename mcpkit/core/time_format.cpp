#include "mcpkit/core/time_format.h"

#include <cmath>
#include <cstdio>

namespace zulmo {
namespace {

bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

TimePoint systemNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(SystemClock::now()); }

std::string iso8601(TimePoint time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  const hh_mm_ss clock{seconds - days};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buffer;
}

std::optional<TimePoint> parseISO8601(std::string_view text) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  if (text.size() < 20 || !readDigits(text, 0, 4, y) || text[4] != '-' ||
      !readDigits(text, 5, 2, mo) || text[7] != '-' || !readDigits(text, 8, 2, d) ||
      (text[10] != 'T' && text[10] != 't') || !readDigits(text, 11, 2, h) || text[13] != ':' ||
      !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  microseconds fraction{0};
  if (text[at] == '.') {
    ++at;
    const std::size_t start = at;
    long long micros = 0;
    int scale = 100000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      micros += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
    fraction = microseconds{micros};
  }
  if (at >= text.size()) return std::nullopt;
  minutes offset{0};
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh, om;
    if (!readDigits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !readDigits(text, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = hours{oh} + minutes{om};
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto time = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + fraction - offset;
  return time_point_cast<microseconds>(time);
}

double secondsSinceReferenceDate(TimePoint time) {
  using namespace std::chrono;
  return duration<double>(time.time_since_epoch()).count() -
         static_cast<double>(kReferenceDateOffset.count());
}

TimePoint fromSecondsSinceReferenceDate(double seconds) {
  using namespace std::chrono;
  // Clamp to the years 1..9999 so a number from a file can never overflow the tick count.
  constexpr double kEarliest = -63113904000.0;  // 0001-01-01T00:00:00Z
  constexpr double kLatest = 252423993599.0;    // 9999-12-31T23:59:59Z
  if (!(seconds >= kEarliest)) seconds = kEarliest;  // NaN too
  if (seconds > kLatest) seconds = kLatest;
  const double micros = std::round((seconds + static_cast<double>(kReferenceDateOffset.count())) * 1e6);
  return TimePoint{microseconds{static_cast<long long>(micros)}};
}

}  // namespace zulmo
