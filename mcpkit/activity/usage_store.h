#pragma once
// UsageStore: per-day, per-tool call counts ("usage.json").
//
// Thread-safety: record() and snapshot() are serialised by one mutex.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "mcpkit/core/time_format.h"

namespace zulmo {

// Day key ("2026-01-05") -> tool name -> count.
using UsageDays = std::map<std::string, std::map<std::string, std::int64_t>>;

class UsageStore {
 public:
  explicit UsageStore(std::filesystem::path url);

  void record(const std::string& tool, TimePoint on);
  UsageDays snapshot() const;

  // The day key of a date-time in the local time zone.
  static std::string dayKey(TimePoint time);
  // Local midnight at the start of the named day, or nothing when the text is not a day key.
  static std::optional<TimePoint> day(std::string_view key);

 private:
  std::filesystem::path url_;
  mutable std::mutex mutex_;
  UsageDays days_;
};

}  // namespace zulmo
