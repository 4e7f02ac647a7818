#pragma once
// How long ago something happened, in full words, the one formatter every face uses (the tray
// panel, the settings panes, `zulmo clients`).
//
// The largest unit the elapsed time fills at least once, counted down: "5 minutes ago",
// "3 hours ago", "2 weeks ago". A month is 30 days and a year 365; a week counts up to 30 days
// ("4 weeks ago" at 29 days). Less than a second, and any time in the future (a clock set back),
// reads "now". Offsets beyond the clock's range saturate instead of overflowing. Pure.

#include <string>

#include "mcpkit/core/time_format.h"

namespace zulmo {

// numeric: "1 day ago", "1 week ago", "1 month ago", "1 year ago".
// named: the words for exactly one of those units: "yesterday", "last week", "last month",
// "last year" (seconds, minutes and hours have none and read as in numeric).
enum class RelativeNames { numeric, named };

std::string relativeTimeText(TimePoint then, TimePoint now, RelativeNames names);

// A connected app's last-seen time: "Seen before" for a time at or before 0001-01-01T00:00:00Z
// (what the seen-clients store gives names kept from its older layout), else the named text.
std::string lastSeenText(TimePoint seen, TimePoint now);

}  // namespace zulmo
