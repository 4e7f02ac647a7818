#include "mcpkit/core/tool_date.h"

#include <time.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace zulmo {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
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
std::optional<time_t> startOfLocalDay(const LocalDay& wanted) {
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

ToolDateError::ToolDateError(std::string unreadable)
    : text(std::move(unreadable)),
      message_("Could not read \"" + text +
               "\" as a date. Use 2026-09-01 or 2026-09-01T09:00:00Z.") {}

bool ToolDate::isDateOnly(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isDigit(text[i])) return false;
  }
  return true;
}

TimePoint ToolDate::normalizedStart(std::string_view text) {
  if (isDateOnly(text)) {
    const LocalDay day{number(text.substr(0, 4)), number(text.substr(5, 2)),
                       number(text.substr(8, 2))};
    const std::chrono::year_month_day date{std::chrono::year{day.year},
                                           std::chrono::month{static_cast<unsigned>(day.month)},
                                           std::chrono::day{static_cast<unsigned>(day.day)}};
    // mktime would quietly roll 2026-02-30 over into March.
    if (date.ok()) {
      if (const auto start = startOfLocalDay(day)) {
        return TimePoint{std::chrono::seconds{*start}};
      }
    }
    throw ToolDateError(std::string(text));
  }
  // One reader takes the date-time with or without a fraction.
  if (const auto time = parseISO8601(text)) return *time;
  throw ToolDateError(std::string(text));
}

}  // namespace zulmo
