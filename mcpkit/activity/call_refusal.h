#pragma once
// The answers of tool calls that are refused before any provider runs (paused, unknown tool, tool
// turned off). Such calls are in the activity record but are no use of a tool: the usage counts
// rebuilt from the record must leave them out, so both sides take the texts from here.

#include <string>
#include <string_view>

namespace zulmo {

struct AuditEntry;

// Names the verb too: a Zulmo without a tray (headless, or a desktop without one) has no other way.
inline constexpr std::string_view kPausedRefusal =
    "Zulmo is paused. Turn it back on from the tray, or run zulmo resume.";
// What earlier versions answered; their records still hold it.
inline constexpr std::string_view kEarlierPausedRefusal =
    "Zulmo is paused. Turn it back on from the tray.";
std::string unknownToolRefusal(std::string_view tool);
std::string disabledToolRefusal(std::string_view tool);
// A Nearby Computers tool called while the integration's own switch is off.
inline constexpr std::string_view kNearbyOffRefusal =
    "Nearby Computers is off, so apps here cannot use other computers. Turn it on with zulmo "
    "nearby on, or with the switch on the Nearby Computers page of Zulmo Settings.";

// True when the entry records a tool call that reached its provider: not the user's own action and
// not a refusal of the tool it names.
bool countsAsToolUse(const AuditEntry& entry);

}  // namespace zulmo
