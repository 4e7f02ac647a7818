/*
 * Turns a copy of the per-day, per-tool counts into the Stats figures in one pass over the days.
 * Each day's sum and each tool's sum feed the total, today's count, the busiest day and the ranked
 * tools. The recent window then steps back by calendar days from today's key, turns each key back
 * into a local midnight through UsageStore::day, and gives days without counts zero.
 */
#include "mcpkit/activity/usage_summary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "mcpkit/activity/usage_store.h"

namespace zulmo {
namespace {

// Counts come from a file the user may edit: saturate rather than overflow.
std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // Overflow can only happen when a and b share a sign, so b's sign picks the bound: INT64_MAX
  // plus 1 gives INT64_MAX.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// Reads the three numbers of a "year-month-day" key; any field sscanf cannot read stays zero.
std::chrono::sys_days dayOfKey(std::string_view key) {
  int year = 0;
  unsigned month = 0, day = 0;
  std::sscanf(std::string(key).c_str(), "%d-%u-%u", &year, &month, &day);
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month},
                                     std::chrono::day{day}};
}

// The reverse of dayOfKey: a four-digit year and a two-digit month and day, so the text can be
// looked up among perDay's keys.
std::string keyOfDay(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  char key[32];
  std::snprintf(key, sizeof key, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return key;
}

}  // namespace

UsageSummary::UsageSummary(const UsageDays& days, TimePoint now, std::size_t window,
                           std::size_t topCount) {
  std::map<std::string, std::int64_t> perDay;
  std::map<std::string, std::int64_t> perTool;
  for (const auto& [key, tools] : days) {
    std::int64_t sum = 0;
    for (const auto& [tool, count] : tools) {
      sum = add(sum, count);
      perTool[tool] = add(perTool[tool], count);
    }
    perDay[key] = sum;
    total = add(total, sum);
  }

  if (auto found = perDay.find(UsageStore::dayKey(now)); found != perDay.end())
    today = found->second;

  // Keys ascend, so ">=" lets the latest of equal days win.
  const std::pair<const std::string, std::int64_t>* busiest = nullptr;
  for (const auto& day : perDay) {
    if (busiest == nullptr || day.second >= busiest->second) busiest = &day;
  }
  if (busiest != nullptr) {
    if (auto date = UsageStore::day(busiest->first)) busiestDay = Day{*date, busiest->second};
  }

  // perTool is ordered by name, and stable_sort keeps that order among equal counts, which gives
  // the name-ascending tie-break.
  for (const auto& [name, count] : perTool) topTools.push_back({name, count});
  std::stable_sort(topTools.begin(), topTools.end(),
                   [](const ToolCount& a, const ToolCount& b) { return a.count > b.count; });
  if (topTools.size() > topCount) topTools.resize(topCount);

  if (window == 0) return;
  // Calendar days counted back from today's key, each starting where its key says it does.
  const auto todayDate = dayOfKey(UsageStore::dayKey(now));
  recent.reserve(window);
  // i counts down from window-1 to 0, so window 3 gives today minus two days, then minus one, then
  // today: oldest first.
  for (std::size_t i = window; i-- > 0;) {
    const std::string key =
        keyOfDay(todayDate - std::chrono::days{static_cast<std::chrono::days::rep>(i)});
    const auto start = UsageStore::day(key);
    if (!start) continue;  // a year mktime cannot reach
    auto found = perDay.find(key);
    recent.push_back({*start, found == perDay.end() ? 0 : found->second});
  }
}

}  // namespace zulmo
