#pragma once
// AuditReport: what a look at the activity record finds (the newest entries, what was undone, the
// calls per app and the chain's verdict), apart from the log that makes it.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "mcpkit/activity/activity_report.h"
#include "mcpkit/activity/audit_entry.h"

namespace zulmo {

struct AuditReport {
  std::vector<AuditEntry> entries;    // newest first
  std::set<std::int64_t> undone;      // every seq some undo entry names
  std::vector<ClientCount> byClient;  // all clients but "You", by count descending, then name
  ChainStatus chain;

  static AuditReport empty() { return {}; }
};

// The report as the windows show it: no undo payloads, only whether an entry can be undone.
ActivityReport activityReport(const AuditReport& report);

}  // namespace zulmo
