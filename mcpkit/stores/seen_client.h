#pragma once
// SeenClient: an app that talked to the server, and when it last did (ClientStore keeps them).

#include <string>

#include "mcpkit/core/time_format.h"

namespace zulmo {

struct SeenClient {
  std::string name;
  TimePoint lastSeen;
  bool operator==(const SeenClient&) const = default;
};

}  // namespace zulmo
