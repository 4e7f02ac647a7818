#pragma once
// loopbackRequest: one plain HTTP/1.1 exchange with a server on this machine. The only HTTP of
// the on-device AI tool; its Beast code is kept in its own unit because it is slow to compile.

#include <chrono>
#include <stdexcept>
#include <string>

#include "mcpkit/core/task.h"
#include "mcpkit/integrations/intelligence/loopback_url.h"

namespace zulmo {

struct HTTPReply {
  unsigned status = 0;
  std::string body;
};

class HTTPClientError : public std::runtime_error {
 public:
  enum class Kind { unreachable, timedOut, protocol, tooLarge };
  HTTPClientError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Bodies beyond this are refused (tooLarge), before they are read when their length is declared:
// no model answer to one question comes near it.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{16} * 1024 * 1024;

// Connects to the URL's addresses in order and sends `method` `target` with a JSON `body` (none
// when empty); the whole exchange ends at `limit`. Redirects are not followed. Runs on the
// calling coroutine's executor. Throws HTTPClientError.
Task<HTTPReply> loopbackRequest(const LoopbackURL& url, std::string method, std::string target,
                                std::string body, std::chrono::milliseconds limit);

}  // namespace zulmo
