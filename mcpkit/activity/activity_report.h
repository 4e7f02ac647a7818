#pragma once
// ActivityReport: the activity record as the windows show it. Its entries carry whether they can
// still be undone instead of the undo payload (up to 1 MiB each), so a copy of it is cheap.
// audit_report.h makes one from the log's own report.

#include <cstdint>
#include <string>
#include <vector>

#include "mcpkit/core/time_format.h"

namespace zulmo {

struct ChainStatus {
  enum class Kind { intact, broken };
  Kind kind = Kind::intact;
  std::int64_t seq = 0;  // intact: the last entry's seq; broken: the last seq that verified

  static ChainStatus intact(std::int64_t count) { return {Kind::intact, count}; }
  static ChainStatus broken(std::int64_t afterSeq) { return {Kind::broken, afterSeq}; }
  bool isIntact() const { return kind == Kind::intact; }
  bool operator==(const ChainStatus&) const = default;
};

struct ClientCount {
  std::string name;
  std::int64_t count = 0;
  bool operator==(const ClientCount&) const = default;
};

struct ActivityEntry {
  std::int64_t seq = 0;
  std::string time;  // ISO 8601 UTC, whole seconds
  std::string client;
  std::string tool;
  std::string args;
  std::string outcome;
  // It has an undo payload and no undo entry names it yet.
  bool undoable = false;

  // `time` read back; the earliest representable date when it cannot be read.
  TimePoint date() const { return auditTime(time); }
  // True when the outcome is not "ok".
  bool isError() const { return outcome != "ok"; }

  bool operator==(const ActivityEntry&) const = default;

  static TimePoint auditTime(const std::string& time) {
    return parseISO8601(time).value_or(TimePoint::min());
  }
};

struct ActivityReport {
  std::vector<ActivityEntry> entries;  // newest first
  std::vector<ClientCount> byClient;   // all clients but "You", by count descending, then name
  ChainStatus chain;

  bool operator==(const ActivityReport&) const = default;
};

}  // namespace zulmo
