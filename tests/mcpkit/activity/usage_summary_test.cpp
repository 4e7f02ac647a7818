/*
 * Tests UsageSummary, built from a map of day keys to tool counts, a current time, a window length
 * in days and a limit on top tools. It yields a total over all days, today's count, top tools
 * sorted, the busiest day, and `recent`, one entry per local day ending today. The tests fix the
 * zone and check ties and limits, days before the window, unreadable keys, where days start across
 * clock changes, and totals too big for 64 bits.
 */
#include "mcpkit/activity/usage_summary.h"

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "mcpkit/activity/usage_store.h"
#include "tests/mcpkit/activity/time_zone_guard.h"

namespace zulmo {
namespace {

using test::localTime;

class UsageSummaryTest : public ::testing::Test {
 protected:
  test::TimeZoneGuard zone_{"Europe/Berlin"};
  // 15:00 on 5 January 2026, so the window's last day is the 5th.
  TimePoint now_ = localTime(2026, 1, 5, 15, 0);
};

TEST_F(UsageSummaryTest, TotalsTodayAndTopTools) {
  // With a single day, total and today are both 3; top tools go by count, highest first, and
  // busiestDay gives that day's local midnight and its sum over tools.
  const UsageDays days = {{"2026-01-05", {{"mac_status", 2}, {"mac_uptime", 1}}}};
  const UsageSummary summary(days, now_, 30, 5);
  EXPECT_EQ(summary.total, 3);
  EXPECT_EQ(summary.today, 3);
  EXPECT_EQ(summary.topTools,
            (std::vector<UsageSummary::ToolCount>{{"mac_status", 2}, {"mac_uptime", 1}}));
  ASSERT_TRUE(summary.busiestDay);
  EXPECT_EQ(summary.busiestDay->date, localTime(2026, 1, 5, 0, 0));
  EXPECT_EQ(summary.busiestDay->count, 3);
}

TEST_F(UsageSummaryTest, TiesAndLimits) {
  struct Case {
    std::string name;
    UsageDays days;
    std::size_t topCount;
    std::vector<UsageSummary::ToolCount> topTools;
    std::optional<std::string> busiestKey;
  };
  // Equal tool counts go by name ascending. Equal day totals (the 3rd with 7, the 5th with 3+4=7)
  // pick the later date. The limit cuts the sorted list. When the busiest key does not parse,
  // there is no busiest day at all, though the readable 5th exists, while its 9 still adds to "a"
  // (9+1=10).
  const Case cases[] = {
      {"equal tools by name",
       {{"2026-01-05", {{"zeta", 2}, {"alpha", 2}, {"mid", 3}}}},
       5,
       {{"mid", 3}, {"alpha", 2}, {"zeta", 2}},
       "2026-01-05"},
      {"equal days: the latest wins",
       {{"2026-01-03", {{"a", 7}}},
        {"2026-01-05", {{"a", 3}, {"b", 4}}},
        {"2026-01-04", {{"a", 1}}}},
       5,
       {{"a", 11}, {"b", 4}},
       "2026-01-05"},
      {"top count cuts",
       {{"2026-01-05", {{"a", 3}, {"b", 2}, {"c", 1}}}},
       2,
       {{"a", 3}, {"b", 2}},
       "2026-01-05"},
      {"top count zero", {{"2026-01-05", {{"a", 3}}}}, 0, {}, "2026-01-05"},
      {"no days", {}, 5, {}, std::nullopt},
      {"busiest key unreadable",
       {{"someday", {{"a", 9}}}, {"2026-01-05", {{"a", 1}}}},
       5,
       {{"a", 10}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const UsageSummary summary(c.days, now_, 30, c.topCount);
    EXPECT_EQ(summary.topTools, c.topTools) << c.name;
    ASSERT_EQ(summary.busiestDay.has_value(), c.busiestKey.has_value()) << c.name;
    if (c.busiestKey) {
      EXPECT_EQ(summary.busiestDay->date, *UsageStore::day(*c.busiestKey)) << c.name;
    }
  }
}

TEST_F(UsageSummaryTest, OldCountsStayInTheTotalButNotTheWindow) {
  // A day 40 days (960 hours) back lies before a 30-day window: it counts in the total but not in
  // today or recent.
  const UsageDays days = {{UsageStore::dayKey(now_ - std::chrono::hours(24 * 40)), {{"a", 6}}}};
  const UsageSummary summary(days, now_, 30, 5);
  EXPECT_EQ(summary.total, 6);
  EXPECT_EQ(summary.today, 0);
  ASSERT_EQ(summary.recent.size(), 30u);
  for (const auto& day : summary.recent) EXPECT_EQ(day.count, 0);
  // 30 days ending on 5 January start on 7 December 2025: the 25 days from the 7th to the 31st
  // plus 5 in January.
  EXPECT_EQ(summary.recent.front().date, localTime(2025, 12, 7, 0, 0));
  EXPECT_EQ(summary.recent.back().date, localTime(2026, 1, 5, 0, 0));
  // A window of zero days leaves recent empty.
  EXPECT_TRUE(UsageSummary(days, now_, 0, 5).recent.empty());
}

TEST_F(UsageSummaryTest, WindowCountsByDay) {
  const UsageDays days = {
      {"2026-01-05", {{"a", 2}}}, {"2026-01-04", {{"a", 1}, {"b", 1}}}, {"2026-01-02", {{"a", 5}}}};
  // Four days ending on the 5th cover the 2nd to the 5th, oldest first; the 3rd has no key and
  // counts 0, and the 4th sums its two tools to 2.
  const UsageSummary summary(days, now_, 4, 5);
  std::vector<std::int64_t> counts;
  for (const auto& day : summary.recent) counts.push_back(day.count);
  EXPECT_EQ(counts, (std::vector<std::int64_t>{5, 0, 2, 2}));
}

TEST_F(UsageSummaryTest, WindowAcrossDaylightSavingKeepsMidnights) {
  // Clocks in Berlin went forward on Sunday 29 March 2026 and go back on 25 October.
  for (const auto now : {localTime(2026, 4, 5, 0, 30), localTime(2026, 11, 10, 23, 30)}) {
    const UsageSummary summary({}, now, 30, 5);
    ASSERT_EQ(summary.recent.size(), 30u);
    std::set<std::string> keys;
    for (const auto& day : summary.recent) {
      // The date is cut to whole seconds and split into local fields; hour*60+minute is zero only
      // at 00:00.
      const std::time_t t = std::chrono::system_clock::to_time_t(
          std::chrono::time_point_cast<std::chrono::seconds>(day.date));
      std::tm local{};
      localtime_r(&t, &local);
      EXPECT_EQ(local.tm_hour * 60 + local.tm_min, 0) << UsageStore::dayKey(day.date);
      keys.insert(UsageStore::dayKey(day.date));
    }
    EXPECT_EQ(keys.size(), 30u);
    EXPECT_EQ(UsageStore::dayKey(summary.recent.back().date), UsageStore::dayKey(now));
  }
}

// Each day of the window starts where the day keys say it does (UsageStore::day), also on days
// whose midnight a clock change skips or repeats.
TEST(UsageSummaryWindowTest, DaysStartAtTheStartOfTheirLocalDay) {
  // "now" is noon of the day after the case's day, so a 2-day window covers the case's day and the
  // next. recent[0] must equal what day() gives for the key, and every entry must round-trip
  // through dayKey and day.
  const struct {
    const char* zone;
    int year, month, day;  // "now" is noon of the day after this one
  } cases[] = {
      {"America/Havana", 2019, 11, 3},     // midnight comes twice: the first one counts
      {"America/Sao_Paulo", 2018, 11, 4},  // midnight is skipped: the day starts at 01:00
      {"Asia/Beirut", 2019, 3, 31},
      {"Europe/Berlin", 2026, 3, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    test::TimeZoneGuard zone(c.zone);
    const TimePoint now = localTime(c.year, c.month, c.day + 1, 12, 0);
    char key[16];
    std::snprintf(key, sizeof key, "%04d-%02d-%02d", c.year, c.month, c.day);
    const UsageSummary empty({}, now, 2, 5);
    ASSERT_EQ(empty.recent.size(), 2u);
    EXPECT_EQ(empty.recent[0].date, UsageStore::day(key));
    for (const auto& day : empty.recent) {
      EXPECT_EQ(UsageStore::day(UsageStore::dayKey(day.date)), day.date);
    }

    // A single day of 4 on that key makes it the busiest, and it must equal recent[0] in both date
    // and count.
    const UsageSummary summary({{key, {{"a", 4}}}}, now, 2, 5);
    ASSERT_TRUE(summary.busiestDay);
    EXPECT_EQ(summary.recent[0], *summary.busiestDay);
    EXPECT_EQ(summary.recent[0].count, 4);
  }
}

TEST_F(UsageSummaryTest, HugeCountsSaturate) {
  // INT64_MAX plus 5 would overflow; the total stops at INT64_MAX.
  const UsageDays days = {{"2026-01-05", {{"a", INT64_MAX}, {"b", 5}}}};
  EXPECT_EQ(UsageSummary(days, now_, 1, 5).total, INT64_MAX);
}

}  // namespace
}  // namespace zulmo
