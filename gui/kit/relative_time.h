#pragma once
// How long ago something happened, in full words: "now", "5 seconds ago", "1 minute ago",
// "3 hours ago", "2 days ago", "1 week ago", "4 months ago", "2 years ago". A time in the future
// reads "now".

#include <string>

#include "mcpkit/core/time_format.h"

namespace zulmo {

std::string relativeTimeText(TimePoint then, TimePoint now);

}  // namespace zulmo
