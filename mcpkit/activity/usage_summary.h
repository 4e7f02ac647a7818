#pragma once
// UsageSummary: the figures of the Stats pane, computed from a copy of the usage counts. Pure.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/core/time_format.h"

namespace zulmo {

// Day key ("2026-01-05") -> tool name -> count, as UsageStore keeps them.
using UsageDays = std::map<std::string, std::map<std::string, std::int64_t>>;

struct UsageSummary {
  struct Day {
    TimePoint date;  // the start of the local day (UsageStore::day)
    std::int64_t count = 0;
    bool operator==(const Day&) const = default;
  };
  struct ToolCount {
    std::string name;
    std::int64_t count = 0;
    bool operator==(const ToolCount&) const = default;
  };

  std::int64_t total = 0;
  std::int64_t today = 0;
  std::optional<Day> busiestDay;    // highest sum; the latest day among equals
  std::vector<ToolCount> topTools;  // by count descending, then name ascending
  std::vector<Day> recent;          // `window` days ending today, oldest first

  UsageSummary() = default;
  // Day keys and "today" are read in the local time zone; the recent window steps back by calendar
  // days from today's key, and every day's date is UsageStore::day of its key (startOfLocalDay),
  // as busiestDay's is, across daylight-saving changes.
  UsageSummary(const UsageDays& days, TimePoint now, std::size_t window, std::size_t topCount);

  bool operator==(const UsageSummary&) const = default;
};

}  // namespace zulmo
