/*
 * Picks the largest unit that fits the elapsed whole seconds and truncates. 7,200 seconds reads "2
 * hours ago" and 90 seconds "1 minute ago". 59 days reads "1 month ago", since 59 / 30 rounds down
 * to 1.
 */
#include "gui/kit/relative_time.h"

#include <array>
#include <utility>

namespace zulmo {

std::string relativeTimeText(TimePoint then, TimePoint now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
  // Equal or future times read "now". So does anything under a second, because the cast truncates
  // to whole seconds.
  if (seconds <= 0) return "now";
  constexpr std::int64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour, kWeek = 7 * kDay,
                         kMonth = 30 * kDay, kYear = 365 * kDay;
  // Each unit counts up to where the next one takes over; a month is 30 days, a year 365.
  constexpr std::array<std::pair<std::int64_t, const char*>, 7> kUnits{{{kYear, "year"},
                                                                        {kMonth, "month"},
                                                                        {kWeek, "week"},
                                                                        {kDay, "day"},
                                                                        {kHour, "hour"},
                                                                        {kMinute, "minute"},
                                                                        {1, "second"}}};
  for (const auto& [length, name] : kUnits) {
    if (seconds < length) continue;
    const auto count = seconds / length;
    // Only a count of exactly 1 drops the plural "s".
    return std::to_string(count) + " " + name + (count == 1 ? "" : "s") + " ago";
  }
  return "now";
}

}  // namespace zulmo
