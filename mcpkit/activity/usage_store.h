#pragma once
// UsageStore: per-day, per-tool call counts ("usage.json", described in docs/formats/usage.md).
//
// Day keys are calendar dates ("2026-01-05") in the local time zone. The store loads its file once,
// keeps the counts in memory and rewrites the whole file atomically after every record; write
// failures are ignored (the counts in memory stay).
//
// record() returns once the file holds its count: the request service records a call before
// running it and audits it after, so the file is never behind the activity record, also when the
// process is killed. Records that arrive while a write is under way are saved together by the
// next write of the latest counts (GroupCommit). Writes are WriteDurability::unsynced: a flush
// per tool call would cost more than the call.
//
// Thread-safety: record(), snapshot() and flush() may be called from any thread; they are
// serialised by one mutex, which is not held while the file is written. record() and flush()
// wait for the disk: blocking work. snapshot() never does.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/core/time_format.h"
#include "mcpkit/stores/group_commit.h"

namespace zulmo {

// Day key ("2026-01-05") -> tool name -> count.
using UsageDays = std::map<std::string, std::map<std::string, std::int64_t>>;

class UsageStore {
 public:
  // Reads the file at once. A missing, unreadable or malformed file (an array, say) gives no
  // counts; inside an object, days that are not objects and counts that are not integers are
  // skipped.
  explicit UsageStore(std::filesystem::path url);
  UsageStore(const UsageStore&) = delete;
  UsageStore& operator=(const UsageStore&) = delete;
  // appDataDirectory() / "usage.json".
  static std::filesystem::path defaultURL();

  // Adds one use of `tool` on the local day of `on` and rewrites the file; returns when the file
  // holds the count (or its write failed).
  void record(const std::string& tool, TimePoint on);
  UsageDays snapshot() const;
  // Waits until every record so far has been written to the file (or the write failed).
  void flush();

  // The day key of a date-time in the local time zone.
  static std::string dayKey(TimePoint time);
  // Local midnight at the start of the named day, or nothing when the text is not a day key.
  static std::optional<TimePoint> day(std::string_view key);

 private:
  void renderDay(const std::string& key);  // requires mutex_ held
  std::string encoded() const;             // requires mutex_ held
  void write(const std::string& bytes) const;

  std::filesystem::path url_;
  mutable std::mutex mutex_;
  UsageDays days_;
  // Each day's member of the file object, kept current, so a record rewrites one day's text and
  // copies the rest.
  std::map<std::string, std::string> dayText_;

  GroupCommit commit_;
};

}  // namespace zulmo
