#include "mcpkit/core/time_format.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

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

struct LocalDay {
  int year, month, day;

  bool operator==(const LocalDay&) const = default;
  auto operator<=>(const LocalDay&) const = default;
};

std::optional<LocalDay> localDayAt(time_t instant, tm* parts = nullptr) {
  tm local{};
  if (localtime_r(&instant, &local) == nullptr) return std::nullopt;
  if (parts != nullptr) *parts = local;
  return LocalDay{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The first instant of the given day in the current time zone.
//
// mktime alone is not enough around clock changes: when midnight is repeated it may pick the later
// one, and when midnight is skipped it may land on the evening before. So midnight is asked for
// under each daylight-saving assumption, and the earliest answer that really is local midnight of
// that day wins; if none is (midnight skipped), the day begins at the change itself, which lies
// between the answers and is found by bisection.
std::optional<time_t> startOfDay(const LocalDay& wanted) {
  std::vector<time_t> candidates;
  for (int dst : {-1, 0, 1}) {
    tm parts{};
    parts.tm_year = wanted.year - 1900;
    parts.tm_mon = wanted.month - 1;
    parts.tm_mday = wanted.day;
    parts.tm_isdst = dst;
    const time_t instant = mktime(&parts);
    // -1 is also a valid instant (1969-12-31T23:59:59Z), which is never a local midnight anyway.
    if (instant == static_cast<time_t>(-1)) continue;
    candidates.push_back(instant);
  }
  if (candidates.empty()) return std::nullopt;

  std::optional<time_t> exact;
  for (time_t instant : candidates) {
    tm parts{};
    const auto day = localDayAt(instant, &parts);
    if (day && *day == wanted && parts.tm_hour == 0 && parts.tm_min == 0 && parts.tm_sec == 0) {
      exact = exact ? std::min(*exact, instant) : instant;
    }
  }
  if (exact) return exact;

  time_t low = *std::min_element(candidates.begin(), candidates.end());
  time_t high = *std::max_element(candidates.begin(), candidates.end());
  const auto reached = [&](time_t instant) {
    const auto day = localDayAt(instant);
    return day && *day >= wanted;
  };
  if (!reached(high)) return high;
  if (reached(low)) return low;
  while (high - low > 1) {
    const time_t middle = low + (high - low) / 2;
    (reached(middle) ? high : low) = middle;
  }
  return high;
}

}  // namespace

TimePoint systemNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(SystemClock::now());
}

std::string iso8601(TimePoint time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  const hh_mm_ss clock{seconds - days};
  const int year = static_cast<int>(date.year());
  const auto hour = static_cast<int>(clock.hours().count());
  const auto minute = static_cast<int>(clock.minutes().count());
  const auto second = static_cast<int>(clock.seconds().count());
  if (year < 0 || year > 9999) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hour,
                  minute, second);
    return buffer;
  }
  // Every record line and answer writes one: digits by hand, without the printf machinery.
  std::string text = "0000-00-00T00:00:00Z";
  const auto put = [&text](std::size_t at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
      text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
  put(8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
  put(11, hour, 2);
  put(14, minute, 2);
  put(17, second, 2);
  return text;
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
      micros += static_cast<long long>(text[at] - '0') * scale;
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
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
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
  constexpr double kEarliest = -63113904000.0;       // 0001-01-01T00:00:00Z
  constexpr double kLatest = 252423993599.0;         // 9999-12-31T23:59:59Z
  if (!(seconds >= kEarliest)) seconds = kEarliest;  // NaN too
  if (seconds > kLatest) seconds = kLatest;
  const double micros =
      std::round((seconds + static_cast<double>(kReferenceDateOffset.count())) * 1e6);
  return TimePoint{microseconds{static_cast<long long>(micros)}};
}

std::optional<TimePoint> startOfLocalDay(std::string_view dayKey) {
  int year, month, day;
  if (dayKey.size() != 10 || dayKey[4] != '-' || dayKey[7] != '-' ||
      !readDigits(dayKey, 0, 4, year) || !readDigits(dayKey, 5, 2, month) ||
      !readDigits(dayKey, 8, 2, day)) {
    return std::nullopt;
  }
  // mktime would quietly roll 2026-02-30 over into March.
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  const auto start = startOfDay(LocalDay{year, month, day});
  if (!start) return std::nullopt;
  return TimePoint{std::chrono::seconds{*start}};
}

}  // namespace zulmo
