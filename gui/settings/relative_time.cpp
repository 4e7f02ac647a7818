/*
 * Words a past time by the largest whole unit that fits, rounding down: seconds under a minute,
 * then minutes, hours, days, weeks, months of 30 days and years of 365, with a single day, week,
 * month or year said as "yesterday", "last week" and so on.
 */
#include "gui/settings/relative_time.h"

#include <chrono>

namespace zulmo {

namespace {

std::string ago(long long count, const char* unit, const char* last) {
  if (count == 1 && last != nullptr) return last;
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s") + " ago";
}

}  // namespace

std::string relativeTime(TimePoint time, TimePoint now) {
  using namespace std::chrono;
  const auto seconds = time >= now ? 0LL : duration_cast<std::chrono::seconds>(now - time).count();
  if (seconds == 0) return "now";
  if (seconds < 60) return ago(seconds, "second", nullptr);
  if (seconds < 3600) return ago(seconds / 60, "minute", nullptr);
  if (seconds < 86400) return ago(seconds / 3600, "hour", nullptr);
  // Example: 45 days give 45 / 30 = 1 month, so "last month"; 400 days give 1 year, so "last
  // year"; 10 days give 1 week, so "last week".
  const long long days = seconds / 86400;
  if (days < 7) return ago(days, "day", "yesterday");
  if (days < 30) return ago(days / 7, "week", "last week");
  if (days < 365) return ago(days / 30, "month", "last month");
  return ago(days / 365, "year", "last year");
}

std::string lastSeenText(TimePoint time, TimePoint now) {
  // The stores' earliest time, 0001-01-01T00:00:00Z.
  constexpr TimePoint kEarliest{std::chrono::seconds{-62135596800}};
  if (time <= kEarliest) return "Seen before";
  return relativeTime(time, now);
}

}  // namespace zulmo
