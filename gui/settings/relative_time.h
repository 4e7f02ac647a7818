#pragma once
// Times written relative to now in words, the way the activity list and the connected apps say
// them: "now", "5 minutes ago", "yesterday", "last week". Pure.

#include <string>

#include "mcpkit/core/time_format.h"

namespace zulmo {

// A time in the future reads as now (a clock set back must not show a time still to come).
std::string relativeTime(TimePoint time, TimePoint now);
// The last-seen text of a connected app: "Seen before" for a time at or before the earliest
// representable one (an app known from the older seen-clients file), else relativeTime.
std::string lastSeenText(TimePoint time, TimePoint now);

}  // namespace zulmo
