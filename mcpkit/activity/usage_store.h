#pragma once
// UsageStore: per-day, per-tool call counts ("usage.json", described in docs/formats/usage.md).
//
// Day keys are calendar dates ("2026-01-05") in the local time zone. The store loads its file once,
// keeps the counts in memory and rewrites the whole file atomically after every record; write
// failures are ignored (the counts in memory stay).
//
// The rewrite happens on the store's own writer thread: an atomic write waits for the disk (an
// fsync takes milliseconds), and record() sits on the path of every tool call. A burst of records
// is saved as one write of the latest counts. The destructor and flush() wait for the file.
//
// Thread-safety: record(), snapshot() and flush() may be called from any thread; record() and
// snapshot() are serialised by one mutex and never wait for the disk.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "mcpkit/core/time_format.h"

namespace zulmo {

// Day key ("2026-01-05") -> tool name -> count.
using UsageDays = std::map<std::string, std::map<std::string, std::int64_t>>;

class UsageStore {
 public:
  // Reads the file at once. A missing, unreadable or malformed file (an array, say) gives no
  // counts; inside an object, days that are not objects and counts that are not integers are
  // skipped.
  explicit UsageStore(std::filesystem::path url);
  // Saves what is pending, then stops the writer.
  ~UsageStore();
  UsageStore(const UsageStore&) = delete;
  UsageStore& operator=(const UsageStore&) = delete;
  // appDataDirectory() / "usage.json".
  static std::filesystem::path defaultURL();

  // Adds one use of `tool` on the local day of `on` and rewrites the file.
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
  void writeLoop();

  std::filesystem::path url_;
  mutable std::mutex mutex_;
  UsageDays days_;
  // Each day's member of the file object, kept current, so a record rewrites one day's text and
  // copies the rest.
  std::map<std::string, std::string> dayText_;

  std::condition_variable changed_;
  std::uint64_t version_ = 0;       // records so far
  std::uint64_t savedVersion_ = 0;  // records the last finished write covered
  bool stopping_ = false;
  std::thread writer_;  // started by the first record
};

}  // namespace zulmo
