#pragma once
// RouteHandler: the paths served beside "/mcp" (the OAuth endpoints and their discovery
// documents). The loopback listener and the relay tunnel hand a request to it when handles() says
// the path is its own, else to MCPService or a 404 as before.

#include <string_view>

#include "mcpkit/core/task.h"
#include "mcpkit/server/http_message.h"

namespace zulmo {

class RouteHandler {
 public:
  virtual ~RouteHandler() = default;
  // Whether `path` (without its query) is served here. Pure and thread-safe.
  virtual bool handles(std::string_view path) const = 0;
  // The response to a request for one of those paths. May run for many requests at once, on any
  // executor; never blocks a network thread.
  virtual Task<HTTPResponse> handle(HTTPRequest request) = 0;
};

}  // namespace zulmo
