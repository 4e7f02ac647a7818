// Placeholder definitions until the activity record lands.
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"

namespace zulmo {
// Keeps the audit path and the clock function it is given.
AuditLog::AuditLog(std::filesystem::path url, NowFunction now) : url_(std::move(url)), now_(std::move(now)) {}
AuditEntry AuditLog::record(const std::string&, const std::string&, const JSONObject&,
                            const ToolResult&, const std::optional<std::string>&) {
  return {};
}
// Keeps only the counts path; the audit path and checkpoint settings are not taken here.
UsageStore::UsageStore(std::filesystem::path url) : url_(std::move(url)) {}
void UsageStore::record(const std::string&, TimePoint) {}
}  // namespace zulmo
