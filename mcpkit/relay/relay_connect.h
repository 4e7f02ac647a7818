#pragma once
// The one way a relay connection finds and reaches its host: the HTTP client and the tunnel both
// resolve and connect through here.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <boost/beast/core/tcp_stream.hpp>

#include "mcpkit/core/task.h"
#include "mcpkit/relay/relay_endpoint.h"

namespace zulmo {

// What went wrong, and at which step, so each caller can say it in its own words.
struct RelayConnectFailure {
  enum class Step { resolve, check, connect };
  Step step;
  std::error_code code;  // timed_out when the deadline passed
};

// Resolves `endpoint.host` (names under "localhost" are this machine, RFC 6761, though the system
// resolver may not say so) and connects `stream` to the first resolved address that `allow`
// accepts (every one when `allow` is empty), all before `deadline`. Only checked addresses are
// connected to, so a name cannot point elsewhere between the check and the connection. Taken by
// value: a coroutine outlives its caller's temporaries.
Task<std::optional<RelayConnectFailure>> connectToRelay(
    boost::beast::tcp_stream& stream, RelayEndpoint endpoint,
    std::chrono::steady_clock::time_point deadline,
    std::function<bool(const std::string& address)> allow = {});

}  // namespace zulmo
