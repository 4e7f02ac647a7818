#pragma once
// What the windows and the verbs show of the OAuth side: requests waiting for the user's answer
// and the apps connected through a grant.

#include <string>

#include "mcpkit/core/time_format.h"

namespace zulmo {

// An app asking to connect, until it is allowed, refused or 10 minutes pass.
struct PendingApproval {
  std::string id;            // unguessable; names the request to approve() and deny()
  std::string appName;       // the client's client_name (or its client_id's host)
  std::string code;          // the six digits as shown: "123 456"
  std::string redirectHost;  // where the browser returns to
  TimePoint expires;
  bool operator==(const PendingApproval&) const = default;
};

// An app connected through a grant (grants.json).
struct ConnectedApp {
  std::string name;
  std::string clientId;
  std::string redirectHost;
  TimePoint created;
  TimePoint lastUsed;
  bool operator==(const ConnectedApp&) const = default;
};

}  // namespace zulmo
