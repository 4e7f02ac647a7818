#include "mcpkit/activity/usage_summary.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

namespace zulmo {
namespace {

// Counts come from a file the user may edit: saturate rather than overflow.
std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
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

  if (auto found = perDay.find(UsageStore::dayKey(now)); found != perDay.end()) today = found->second;

  // Keys ascend, so ">=" lets the latest of equal days win.
  const std::pair<const std::string, std::int64_t>* busiest = nullptr;
  for (const auto& day : perDay) {
    if (busiest == nullptr || day.second >= busiest->second) busiest = &day;
  }
  if (busiest != nullptr) {
    if (auto date = UsageStore::day(busiest->first)) busiestDay = Day{*date, busiest->second};
  }

  for (const auto& [name, count] : perTool) topTools.push_back({name, count});
  std::stable_sort(topTools.begin(), topTools.end(),
                   [](const ToolCount& a, const ToolCount& b) { return a.count > b.count; });
  if (topTools.size() > topCount) topTools.resize(topCount);

  if (window == 0) return;
  const std::time_t nowSeconds = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count());
  std::tm midnight{};
  localtime_r(&nowSeconds, &midnight);
  midnight.tm_hour = 0;
  midnight.tm_min = 0;
  midnight.tm_sec = 0;
  recent.reserve(window);
  for (std::size_t i = window; i-- > 0;) {
    std::tm day = midnight;
    day.tm_mday -= static_cast<int>(i);
    day.tm_isdst = -1;  // the offset of that date, not of today
    const std::time_t start = std::mktime(&day);
    const TimePoint date{std::chrono::seconds{start}};
    auto found = perDay.find(UsageStore::dayKey(date));
    recent.push_back({date, found == perDay.end() ? 0 : found->second});
  }
}

}  // namespace zulmo
