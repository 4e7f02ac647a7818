#pragma once
// AuditLog: the append-only, hash-chained record of every tool call ("audit.jsonl").
//
// Each line is one entry as compact JSON with sorted keys; its "hash" is the SHA-256 of the
// previous entry's hash followed by the entry's own line written with "hash" set to "". The format
// is described in docs/formats/audit.md.
//
// Thread-safety: appends are serialised by one mutex (the log's serial executor), so every entry's
// prevHash is the hash of the line written just before it. Reports, verification and undo read the
// file up to the length it had when the last append finished, so they never see a half-written
// line of this process and never hold up a recording tool call while they read. undo() holds no
// lock while the provider works; entries recorded meanwhile come before the undo entry.
//
// report(), verifyChain() and undo() read the whole file: blocking work, to be run off the
// io_context threads (platform/blocking.h). After one full check the log remembers what it found
// together with the file's identity, size and change time, and keeps that up to date with its own
// appends; while the file is still exactly as this log left it, report() and verifyChain() answer
// from that and read only the lines they show. Any other change (a write by another process, an
// edit even with size and modification time put back, a replaced file) shows in the change time
// or the identity and brings back the full check.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/activity/audit_file_reader.h"
#include "mcpkit/activity/audit_report.h"
#include "mcpkit/activity/sha256.h"
#include "mcpkit/core/audit_error.h"
#include "mcpkit/core/json_value.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/core/tool_registry.h"

namespace zulmo {

class AuditLog {
 public:
  static constexpr std::string_view okOutcome = "ok";
  static constexpr std::string_view selfClient = "You";

  // Reads the end of the file and restores lastSeq and lastHash from its last decodable entry.
  explicit AuditLog(std::filesystem::path url, NowFunction now = systemNow);
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;
  // appDataDirectory() / "audit.jsonl".
  static std::filesystem::path defaultURL();

  // Appends the entry of one tool call and returns it (also when writing failed).
  AuditEntry record(const std::string& client, const std::string& tool, const JSONObject& arguments,
                    const ToolResult& result, const std::optional<std::string>& snapshot);
  // Appends an entry for the user's own action ("pause", "resume").
  void note(const std::string& action);
  // The last `limit` decodable entries, newest first, with undone, byClient and the chain verdict
  // over the whole file.
  AuditReport report(std::size_t limit) const;
  ChainStatus verifyChain() const;
  // Hands the entry's snapshot to the first provider that owns its tool, then appends an undo
  // entry. Returns the provider's message; throws AuditError, or the provider's own error unchanged
  // (then nothing is written). A second undo of an entry whose undo is still running fails with
  // alreadyUndone.
  // The registry is held until the undo ends.
  Task<std::string> undo(std::int64_t seq, std::shared_ptr<const ToolRegistry> registry);

  // Called after every entry this log appends to the file, with the byte offset where the entry's
  // line ends, under the log's lock: in chain order, and it must not call back into the log.
  using AppendObserver = std::function<void(const AuditEntry& entry, std::uint64_t end)>;
  void setAppendObserver(AppendObserver observer);

  const std::filesystem::path& url() const { return url_; }
  std::int64_t lastSeq() const;
  std::string lastHash() const;

 private:
  struct Summary;
  struct AppendNote;
  AuditEntry append(AuditEntry entry);  // requires mutex_ held
  // Requires mutex_ held. Appends the line; false when it could not be written whole.
  bool writeLine(const std::string& line, AppendNote& note);
  // The summary when the file is still as it describes and it keeps `limit` lines, else nothing.
  std::optional<AuditReport> reportFromSummary(std::size_t limit) const;
  AuditReport fullReport(std::size_t limit) const;

  static constexpr std::size_t kKeptLines = 1024;  // the most lines a summary can show

  std::filesystem::path url_;
  NowFunction now_;
  mutable std::mutex mutex_;
  std::int64_t lastSeq_ = 0;
  std::string lastHash_ = "0";
  std::set<std::int64_t> undoing_;  // entries whose undo is under way
  std::unique_ptr<Sha256> sha_;     // reused for every append
  AppendObserver observer_;
  int file_ = -1;  // the log file, kept open for appends; reopened when the path changes
  // The open file's identity, to tell whether the path still names it.
  std::uint64_t fileInode_ = 0;
  std::uint64_t fileDevice_ = 0;
  // Where this log's last line ended in the open file; nothing before the first append to it.
  std::optional<std::uint64_t> ownEnd_;
  // The last entry's time, whole seconds, and its text.
  std::chrono::time_point<SystemClock, std::chrono::seconds> timeSecond_{};
  std::string timeText_;
  // What the last full check found, kept current with own appends; null when unknown.
  mutable std::unique_ptr<Summary> summary_;
  // While full checks run: the appends made since the first of them started.
  mutable int scans_ = 0;
  mutable std::vector<AppendNote> notes_;
  mutable bool notesOverflowed_ = false;
};

}  // namespace zulmo
