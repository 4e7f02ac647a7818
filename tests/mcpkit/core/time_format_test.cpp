#include "mcpkit/core/time_format.h"

#include <gtest/gtest.h>

namespace zulmo {
namespace {

using namespace std::chrono;

// Written back as it was read, over the ranges of every field; years beyond four digits keep
// their sign and all their digits.
TEST(TimeFormatTest, ISO8601RoundTripsAndPadsEveryField) {
  const char* const texts[] = {"2026-01-05T08:30:00Z", "0001-02-03T04:05:06Z",
                               "9999-12-31T23:59:59Z", "1969-12-31T23:59:59Z",
                               "2000-02-29T00:00:00Z"};
  for (const char* text : texts) EXPECT_EQ(iso8601(parseISO8601(text).value()), text);

  // A fraction is dropped toward the past, also before 1970.
  EXPECT_EQ(iso8601(TimePoint(microseconds(-1))), "1969-12-31T23:59:59Z");
  EXPECT_EQ(iso8601(TimePoint(microseconds(999'999))), "1970-01-01T00:00:00Z");

  const auto days = sys_days(year(12345) / 1 / 2) - sys_days(year(1970) / 1 / 1);
  EXPECT_EQ(iso8601(TimePoint(duration_cast<microseconds>(days))), "12345-01-02T00:00:00Z");
  const auto before = sys_days(year(-1) / 1 / 2) - sys_days(year(1970) / 1 / 1);
  EXPECT_EQ(iso8601(TimePoint(duration_cast<microseconds>(before))), "-001-01-02T00:00:00Z");
}

}  // namespace
}  // namespace zulmo
