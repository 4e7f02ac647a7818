#pragma once
// AuditLog: the append-only, hash-chained record of every tool call ("audit.jsonl").
//
// Each line is one entry as compact JSON with sorted keys; its "hash" is the SHA-256 of the previous
// entry's hash followed by the entry's own line written with "hash" set to "". The format is
// described in docs/formats/audit.md.
//
// Thread-safety: every operation is serialised by one mutex (the log's serial executor). undo()
// releases it while the provider works, so entries recorded meanwhile come before the undo entry.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mcpkit/core/json_value.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/core/tool_provider.h"

namespace zulmo {

struct AuditEntry {
  std::int64_t seq = 0;
  std::string time;
  std::string client;
  std::string tool;
  std::string args;
  std::string outcome;
  std::optional<std::string> snapshot;
  std::optional<std::int64_t> undid;
  std::string prevHash;
  std::string hash;

  // `time` read back; the earliest representable date when it cannot be read.
  TimePoint date() const;
  bool isError() const;

  bool operator==(const AuditEntry&) const = default;
};

struct ChainStatus {
  enum class Kind { intact, broken };
  Kind kind = Kind::intact;
  std::int64_t seq = 0;  // intact: the last entry's seq; broken: the last seq that verified

  static ChainStatus intact(std::int64_t count) { return {Kind::intact, count}; }
  static ChainStatus broken(std::int64_t afterSeq) { return {Kind::broken, afterSeq}; }
  bool operator==(const ChainStatus&) const = default;
};

struct ClientCount {
  std::string name;
  std::int64_t count = 0;
  bool operator==(const ClientCount&) const = default;
};

struct AuditReport {
  std::vector<AuditEntry> entries;  // newest first
  std::set<std::int64_t> undone;
  std::vector<ClientCount> byClient;
  ChainStatus chain;

  static AuditReport empty() { return {}; }
};

// The one serialiser of entries, used for writing lines and for recomputing digests.
std::string serializeAuditEntry(const AuditEntry& entry);
std::optional<AuditEntry> parseAuditEntry(std::string_view line);
// SHA-256 over prevHash followed by the line written with "hash" set to "", as lower-case hex.
std::string auditDigest(const AuditEntry& entry);
// "key=value, key=value" with values cut to 80 characters.
std::string auditArgumentSummary(const JSONObject& arguments);
// The text form of a value in the summary.
std::string auditValueText(const JSONValue& value);
// "ok", or the first text of a failure cut to 160 characters.
std::string auditOutcome(const ToolResult& result);
// Verification of lines in file order.
ChainStatus verifyAuditLines(std::string_view fileBytes);

class AuditLog {
 public:
  static constexpr std::string_view okOutcome = "ok";
  static constexpr std::string_view selfClient = "You";

  // Reads the file and restores lastSeq and lastHash from its last decodable entry.
  explicit AuditLog(std::filesystem::path url, NowFunction now = systemNow);

  AuditEntry record(const std::string& client, const std::string& tool,
                    const JSONObject& arguments, const ToolResult& result,
                    const std::optional<std::string>& snapshot);
  void note(const std::string& action);
  AuditReport report(std::size_t limit) const;
  ChainStatus verifyChain() const;
  // Returns the provider's message; throws AuditError or the provider's own error.
  Task<std::string> undo(std::int64_t seq, std::vector<std::shared_ptr<ToolProvider>> providers);

  const std::filesystem::path& url() const { return url_; }
  std::int64_t lastSeq() const;
  std::string lastHash() const;

 private:
  AuditEntry append(AuditEntry entry);  // requires mutex_ held
  std::vector<AuditEntry> readEntries() const;

  std::filesystem::path url_;
  NowFunction now_;
  mutable std::mutex mutex_;
  std::int64_t lastSeq_ = 0;
  std::string lastHash_ = "0";
};

}  // namespace zulmo
