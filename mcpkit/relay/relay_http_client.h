#pragma once
// One HTTP/1.1 request to the relay service (or to a public address behind it), over TLS with the
// certificate and host name verified, or plain HTTP for a relay on this machine. No redirects, no
// keep-alive: one connection per request.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/core/task.h"
#include "mcpkit/relay/relay_endpoint.h"

namespace zulmo {

struct RelayHTTPRequest {
  std::string method = "POST";
  std::string target = "/";
  // Sent as given; a "Host" field here replaces the endpoint's own (a public address whose name
  // does not resolve on this machine is reached at the relay's address with its own Host).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a Content-Length when not empty
  // Only resolved addresses this accepts (given as text, IPv6 without brackets) are connected
  // to; none left fails with std::errc::permission_denied. Empty: any.
  std::function<bool(const std::string& address)> allowAddress;
  // A larger response body fails with std::errc::message_size.
  std::size_t maxBodyBytes = 8u << 20;
};

struct RelayHTTPResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Connects, sends `request`, reads the whole response; everything within `limit`. Throws
// std::system_error on any transport failure (name resolution, connection, TLS verification,
// time-out as std::errc::timed_out). Any status code is a response; a redirect is not followed.
// Also the client for a document on the internet at large (an OAuth client's metadata): an
// endpoint with the host's name, its port and no CA file of its own, and allowAddress set.
Task<RelayHTTPResponse> sendRelayHTTP(boost::asio::any_io_executor executor, RelayEndpoint endpoint,
                                      RelayHTTPRequest request,
                                      std::chrono::steady_clock::duration limit);

}  // namespace zulmo
