#include "mcpkit/core/relative_time.h"

#include <array>
#include <cstdint>

namespace zulmo {

namespace {

// Whole seconds from `then` to `now`; 0 for a time in the future. Computed on the tick counts so
// that the far ends of the clock's range cannot overflow the subtraction.
std::int64_t elapsedSeconds(TimePoint then, TimePoint now) {
  const std::int64_t a = then.time_since_epoch().count();
  const std::int64_t b = now.time_since_epoch().count();
  if (a >= b) return 0;
  constexpr std::int64_t kTicksPerSecond = TimePoint::period::den / TimePoint::period::num;
  // Both on the same side of zero cannot overflow; across it, split the distance in two.
  if ((a < 0) == (b < 0)) return (b - a) / kTicksPerSecond;
  return b / kTicksPerSecond - a / kTicksPerSecond +
         (b % kTicksPerSecond - a % kTicksPerSecond) / kTicksPerSecond;
}

}  // namespace

std::string relativeTimeText(TimePoint then, TimePoint now, RelativeNames names) {
  struct Unit {
    std::int64_t seconds;
    const char* name;
    const char* justOne;  // the named word for exactly one, when there is one
  };
  constexpr std::int64_t kDay = 86400;
  constexpr std::array<Unit, 7> kUnits{{{365 * kDay, "year", "last year"},
                                        {30 * kDay, "month", "last month"},
                                        {7 * kDay, "week", "last week"},
                                        {kDay, "day", "yesterday"},
                                        {3600, "hour", nullptr},
                                        {60, "minute", nullptr},
                                        {1, "second", nullptr}}};
  const std::int64_t seconds = elapsedSeconds(then, now);
  for (const auto& unit : kUnits) {
    const std::int64_t count = seconds / unit.seconds;
    if (count == 0) continue;
    if (count == 1 && names == RelativeNames::named && unit.justOne != nullptr) {
      return unit.justOne;
    }
    return std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s") + " ago";
  }
  return "now";
}

std::string lastSeenText(TimePoint seen, TimePoint now) {
  constexpr TimePoint kEarliest{std::chrono::seconds{-62135596800}};
  if (seen <= kEarliest) return "Seen before";
  return relativeTimeText(seen, now, RelativeNames::named);
}

}  // namespace zulmo
