#pragma once
// AccessGrants: the apps connected through OAuth, as MCPService sees them. A request whose bearer
// token is not the access key may still carry an access token one of them was given; this answers
// whose it is. The OAuth server (mcpkit/oauth) implements it; the service holds it, so the server
// layer needs nothing of OAuth itself.

#include <optional>
#include <string>
#include <string_view>

namespace zulmo {

class AccessGrants {
 public:
  virtual ~AccessGrants() = default;
  // The name of the app whose unexpired access token `token` is, issued for `resource` (the
  // endpoint URL the request came to, see endpointResource()); nothing for any other token.
  // Called on a network thread for every request that does not carry the access key: a hash
  // lookup, never blocks. Thread-safe.
  virtual std::optional<std::string> appForToken(std::string_view token,
                                                 std::string_view resource) const = 0;
};

}  // namespace zulmo
