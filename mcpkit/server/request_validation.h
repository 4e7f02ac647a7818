#pragma once
// The checks every request passes before it reaches the JSON-RPC server, in this order: Host and
// Origin on a loopback name, bearer access key, Accept, Content-Type, protocol version (legacy
// requests; a modern one's header is checked against its _meta, see modern_request.h). Pure.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/server/access_grants.h"
#include "mcpkit/server/http_message.h"

namespace zulmo {

using TokenFunction = std::function<std::optional<std::string>()>;

inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
// Versions the server negotiates in initialize, newest first.
inline constexpr std::string_view kSupportedProtocolVersions[] = {"2025-11-25", "2025-06-18",
                                                                  "2025-03-26", "2024-11-05"};
// Accepted in the MCP-Protocol-Version header of a legacy request besides the supported ones.
inline constexpr std::string_view kAdditionalProtocolVersions[] = {"2026-07-28"};

bool isAllowedHost(std::string_view host);
bool isAllowedOrigin(std::string_view origin);
// Constant-time over the bytes once the lengths match.
bool constantTimeEquals(std::string_view a, std::string_view b);

// The origin the request was sent to: its publicOrigin when it came through the relay, else
// "http://" and its Host field when that names this machine's loopback (isAllowedHost); nothing
// otherwise.
std::optional<std::string> endpointOrigin(const HTTPRequest& request);
// The MCP endpoint at that origin ("{origin}/mcp"): the OAuth resource a token is issued for.
std::optional<std::string> endpointResource(const HTTPRequest& request);
// Where the endpoint's protected resource metadata is ("{origin}/.well-known/
// oauth-protected-resource/mcp").
std::optional<std::string> resourceMetadataURL(const HTTPRequest& request);

// The header fields the endpoint reads, found in one pass over a request's fields: names compared
// ignoring case, and of several fields with one name the first counts (as HeaderFields::find).
// Each nullptr when absent; pointers into the fields, valid while they live unchanged.
struct EndpointHeaders {
  const std::string* host = nullptr;
  const std::string* origin = nullptr;
  const std::string* authorization = nullptr;
  const std::string* accept = nullptr;
  const std::string* contentType = nullptr;
  const std::string* protocolVersion = nullptr;  // MCP-Protocol-Version
  const std::string* method = nullptr;           // Mcp-Method
  const std::string* name = nullptr;             // Mcp-Name
  const std::string* sessionId = nullptr;        // Mcp-Session-Id

  static EndpointHeaders of(const HeaderFields& fields);
};

// The first failing check's response, or nothing when the request passes. `token` is called once.
// Without `legacyVersionHeader` the MCP-Protocol-Version header is left to the caller. A bearer
// token that is not the key may be an access token of `grants` for this endpoint
// (endpointResource()); `grantApp` then names the grant's app. Every 401 names the endpoint's
// resource metadata in WWW-Authenticate (when the endpoint's origin is known), with
// error="invalid_token" when a bearer token was sent.
std::optional<HTTPResponse> validateRequest(const HTTPRequest& request,
                                            const EndpointHeaders& headers,
                                            const TokenFunction& token,
                                            bool legacyVersionHeader = true,
                                            const AccessGrants* grants = nullptr,
                                            std::optional<std::string>* grantApp = nullptr);

}  // namespace zulmo
