/*
 * Drives relativeTimeText against a fixed now, in both its numeric and named wordings, and
 * lastSeenText, which gives the same texts plus a cutoff for very old times. The table pins each
 * unit boundary. The count is the largest whole unit that fits, taking a day as 24 hours, a week
 * as 7 days, a month as 30 days and a year as 365 days. The named wording differs only when the
 * count is one. Later checks cover the extreme TimePoints and instants around and before the
 * epoch.
 */
#include "mcpkit/core/relative_time.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Parsed once at static initialization; the dereference assumes the text always parses.
const TimePoint kNow = *parseISO8601("2026-03-10T12:00:00Z");

TEST(RelativeTimeTest, CountsTheLargestWholeUnitInBothNamings) {
  const struct {
    TimePoint then;
    const char* numeric;
    const char* named;
  } cases[] = {
      // The future, a clock set back, reads as now; so does anything under a second.
      {kNow + days(400), "now", "now"},
      {kNow + seconds(30), "now", "now"},
      {kNow + microseconds(1), "now", "now"},
      {kNow, "now", "now"},
      {kNow - microseconds(999'999), "now", "now"},
      {kNow - seconds(1), "1 second ago", "1 second ago"},
      {kNow - seconds(59), "59 seconds ago", "59 seconds ago"},
      {kNow - seconds(60), "1 minute ago", "1 minute ago"},
      {kNow - minutes(5) - seconds(59), "5 minutes ago", "5 minutes ago"},
      {kNow - seconds(3599), "59 minutes ago", "59 minutes ago"},
      {kNow - hours(1), "1 hour ago", "1 hour ago"},
      {kNow - seconds(86399), "23 hours ago", "23 hours ago"},
      {kNow - days(1), "1 day ago", "yesterday"},
      {kNow - days(2) + seconds(1), "1 day ago", "yesterday"},
      {kNow - days(2), "2 days ago", "2 days ago"},
      {kNow - days(7) + seconds(1), "6 days ago", "6 days ago"},
      {kNow - days(7), "1 week ago", "last week"},
      {kNow - days(14), "2 weeks ago", "2 weeks ago"},
      {kNow - days(29), "4 weeks ago", "4 weeks ago"},
      {kNow - days(30), "1 month ago", "last month"},
      {kNow - days(100), "3 months ago", "3 months ago"},
      {kNow - days(364), "12 months ago", "12 months ago"},
      {kNow - days(365), "1 year ago", "last year"},
      {kNow - days(730), "2 years ago", "2 years ago"},
      // The far ends of the clock: no overflow, a count of years.
      {TimePoint::min(), "292527 years ago", "292527 years ago"},
  };
  for (const auto& c : cases) {
    const auto then = c.then.time_since_epoch().count();  // microseconds, to name the case
    EXPECT_EQ(relativeTimeText(c.then, kNow, RelativeNames::numeric), c.numeric) << then;
    EXPECT_EQ(relativeTimeText(c.then, kNow, RelativeNames::named), c.named) << then;
  }
  // From min to max is the whole 64-bit microsecond range, about 2^64 microseconds or 584942 years
  // of 365 days. The difference does not fit in int64, so the count must be formed without
  // overflow. Against kNow, min gives 292471 years before the epoch plus about 56 after it, which
  // is the 292527 in the table.
  EXPECT_EQ(relativeTimeText(TimePoint::min(), TimePoint::max(), RelativeNames::numeric),
            "584942 years ago");
  // Reversed, the same span lies in the future and reads as now.
  EXPECT_EQ(relativeTimeText(TimePoint::max(), TimePoint::min(), RelativeNames::named), "now");
  // Both before the epoch, and across it by less than a second.
  EXPECT_EQ(relativeTimeText(TimePoint{} - hours(3), TimePoint{} - hours(1), RelativeNames::named),
            "2 hours ago");
  // 400 ms before the epoch to 500 ms after is 0.9 s, which reads as now. 600 ms before gives 1.1
  // s, which reads as one second. This shows the difference is taken from the exact microseconds,
  // not from each side first rounded to whole seconds.
  EXPECT_EQ(relativeTimeText(TimePoint{} - microseconds(400'000),
                             TimePoint{} + microseconds(500'000), RelativeNames::named),
            "now");
  EXPECT_EQ(relativeTimeText(TimePoint{} - microseconds(600'000),
                             TimePoint{} + microseconds(500'000), RelativeNames::named),
            "1 second ago");
}

TEST(RelativeTimeTest, LastSeenTellsOlderNamesApart) {
  // earliest is the cutoff for lastSeenText. At it, or at anything earlier, the answer is Seen
  // before rather than a count. One second later it already counts years.
  const TimePoint earliest{seconds{-62135596800}};
  EXPECT_EQ(lastSeenText(earliest, kNow), "Seen before");
  EXPECT_EQ(lastSeenText(TimePoint::min(), kNow), "Seen before");
  EXPECT_EQ(lastSeenText(earliest + seconds(1), kNow), "2026 years ago");
  EXPECT_EQ(lastSeenText(kNow - days(1), kNow), "yesterday");
  // Like relativeTimeText, a time ahead of now still reads as now.
  EXPECT_EQ(lastSeenText(kNow + minutes(3), kNow), "now");
}

}  // namespace
}  // namespace zulmo
