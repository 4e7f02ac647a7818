#pragma once
// UsageStore: per-day, per-tool call counts ("usage.json", described in docs/formats/usage.md).
//
// Day keys are calendar dates ("2026-01-05") in the local time zone. The store keeps the counts in
// memory. record() brings "usage.json" up to date in place (one write into a descriptor kept open,
// no new file per call), so the file is never behind the activity record, also when the process is
// killed; it may be ahead by the calls that were counted but not yet recorded when it died.
//
// Exact counts after a crash come from the activity record, which is the durable truth: the store
// keeps a second set of counts that covers exactly the record's entries up to a sequence number
// (fed by the log through auditAppended(), in chain order), and saves it within checkpointDelay to
// "usage-checkpoint.json" beside the counts. At start it takes that checkpoint and counts the
// record's entries after it, so a call is counted once if it is in the record and not at all if
// it is not. Without a checkpoint (a file of an earlier version), or when the record no longer
// continues from it, "usage.json" is taken as it is; followRecord() saves that state as the first
// checkpoint. A store that does not follow a record writes no checkpoint.
//
// Thread-safety: every member may be called from any thread; state changes are serialised by one
// mutex. record() writes a few hundred bytes into the page cache under it; the checkpoint is
// written later, off the caller's thread (DeferredSave).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/activity/usage_summary.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/platform/unique_fd.h"
#include "mcpkit/stores/deferred_save.h"

namespace zulmo {

struct AuditEntry;

class UsageStore {
 public:
  static constexpr std::chrono::milliseconds checkpointDelay{1000};

  // Reads the file at once (see above for the checkpoint). A missing, unreadable or malformed file
  // (an array, say) gives no counts; inside an object, days that are not objects and counts that
  // are not integers are skipped. `audit` is the activity record the counts follow; by default
  // "audit.jsonl" beside the file. The checkpoint is saved `delay` after a change at the latest,
  // on the background lane of `io` when given (DeferredSave).
  explicit UsageStore(std::filesystem::path url, std::optional<std::filesystem::path> audit = {},
                      std::chrono::milliseconds delay = checkpointDelay,
                      std::optional<boost::asio::any_io_executor> io = std::nullopt);
  UsageStore(const UsageStore&) = delete;
  UsageStore& operator=(const UsageStore&) = delete;
  // appDataDirectory() / "usage.json".
  static std::filesystem::path defaultURL();
  // "usage-checkpoint.json" beside `url`.
  static std::filesystem::path checkpointURL(const std::filesystem::path& url);

  // Adds one use of `tool` on the local day of `on` and updates the file; write failures are
  // ignored (the counts in memory stay, the next record writes them again).
  void record(const std::string& tool, TimePoint on);
  UsageDays snapshot() const;
  // Writes the counts and the checkpoint now.
  void flush();

  // Called once the log feeds auditAppended(), before the first call is counted: saves the first
  // checkpoint when there is none to rebuild from.
  void followRecord();
  // An entry the activity record has just appended, ending at byte `end` of its file. Called for
  // every entry, in chain order (AuditLog's append observer).
  void auditAppended(const AuditEntry& entry, std::uint64_t end);

  // The day key of a date-time in the local time zone.
  static std::string dayKey(TimePoint time);
  // Local midnight at the start of the named day, or nothing when the text is not a day key.
  static std::optional<TimePoint> day(std::string_view key);

 private:
  struct Position {
    std::int64_t seq = 0;
    std::string hash = "0";
    std::uint64_t end = 0;
  };
  const std::string& dayKeyOf(TimePoint time);  // dayKey(time), cached; requires mutex_ held
  void renderDay(const std::string& key);       // requires mutex_ held
  std::string encoded() const;                  // requires mutex_ held
  // Requires mutex_ held. Writes `bytes` at byte `at` of the file: the whole text at 0, or the
  // last day's member and the closing brace at lastDayStart_. False when nothing was written.
  bool writeCounts(const std::string& bytes, std::uint64_t at);
  void saveCheckpoint();

  std::filesystem::path url_;
  std::filesystem::path audit_;
  mutable std::mutex mutex_;
  UsageDays days_;
  // Each day's member of the file object, kept current, so a record rewrites one day's text and
  // copies the rest.
  std::map<std::string, std::string> dayText_;
  UniqueFd file_;  // "usage.json", open for writing in place
  std::uint64_t fileSize_ = 0;
  std::uint64_t fileInode_ = 0;
  std::uint64_t fileDevice_ = 0;
  // Where the last day's member begins in the file as this store wrote it whole last, and that
  // day; nothing when the file's text is not known to be this store's.
  std::optional<std::uint64_t> lastDayStart_;
  std::string lastDayKey_;
  // The day key of the last minute asked about.
  std::chrono::time_point<SystemClock, std::chrono::minutes> dayKeyMinute_{};
  std::string dayKeyText_;

  // The counts of the record's entries up to `recorded_`.
  UsageDays recordedDays_;
  Position recorded_;
  bool checkpointed_ = false;   // a checkpoint describes the counts (loaded or saved)
  std::mutex checkpointMutex_;  // one checkpoint write at a time
  DeferredSave checkpoint_;     // last: it saves before the rest is destroyed
};

}  // namespace zulmo
