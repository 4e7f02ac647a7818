/*
 * Builds the refusal texts that name a tool and decides which recorded entries count as tool use
 * by comparing an error outcome with each refusal in the form the record stores.
 */
#include "mcpkit/activity/call_refusal.h"

#include "mcpkit/activity/audit_entry.h"
#include "mcpkit/core/tool.h"

namespace zulmo {

std::string unknownToolRefusal(std::string_view tool) {
  return "Unknown tool \"" + std::string(tool) + "\". Call tools/list to see what is available.";
}

std::string disabledToolRefusal(std::string_view tool) {
  return "The \"" + std::string(tool) +
         "\" tool is turned off in Zulmo. Open Zulmo Settings, go to Integrations, and turn it "
         "back on.";
}

bool countsAsToolUse(const AuditEntry& entry) {
  if (entry.client == "You") return false;
  // Successful calls always count; only an error can be a refusal.
  if (!entry.isError()) return true;
  // The outcome is the refusal as the record shortens it.
  const auto recorded = [](std::string text) {
    return auditOutcome(ToolResult::failure(std::move(text)));
  };
  return entry.outcome != recorded(std::string(kPausedRefusal)) &&
         entry.outcome != recorded(std::string(kEarlierPausedRefusal)) &&
         entry.outcome != recorded(unknownToolRefusal(entry.tool)) &&
         entry.outcome != recorded(disabledToolRefusal(entry.tool)) &&
         entry.outcome != recorded(std::string(kNearbyOffRefusal));
}

}  // namespace zulmo
