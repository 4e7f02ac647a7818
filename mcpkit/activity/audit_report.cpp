/*
 * Turns an AuditReport into the ActivityReport the windows show, keeping counts and the chain
 * verdict and trading each entry's snapshot for an undoable flag.
 */
#include "mcpkit/activity/audit_report.h"

namespace zulmo {

ActivityReport activityReport(const AuditReport& report) {
  ActivityReport shown{{}, report.byClient, report.chain};
  shown.entries.reserve(report.entries.size());
  for (const auto& entry : report.entries) {
    // An entry is undoable only when it carries a snapshot and no undo entry names its seq yet.
    shown.entries.push_back({entry.seq, entry.time, entry.client, entry.tool, entry.args,
                             entry.outcome,
                             entry.snapshot.has_value() && !report.undone.contains(entry.seq)});
  }
  return shown;
}

}  // namespace zulmo
