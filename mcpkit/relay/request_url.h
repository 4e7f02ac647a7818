#pragma once
// RequestURL: an http(s) address split into the server to connect to and the request target, for
// every client that is handed a whole address (the connection test, a call to a paired computer).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/relay/relay_endpoint.h"

namespace zulmo {

struct RequestURL {
  RelayEndpoint endpoint;
  std::string target;  // the path and any query; "/" when the address has none

  // "http(s)://HOST[:PORT][/PATH][?QUERY]", and only what an HTTP client can reach: plain http
  // only to this machine, as RelayEndpoint::parse says. A fragment ("#...") is refused: it names
  // a place in a page, never something to send. Whitespace in the target is refused too.
  static std::optional<RequestURL> parse(std::string_view url, std::filesystem::path caFile);
};

}  // namespace zulmo
