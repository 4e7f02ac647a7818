/*
 * Runs the checks a request passes before the JSON-RPC server sees it. EndpointHeaders::of picks
 * the header fields it needs out of one pass over the request. validateRequest then tests, in
 * order, Host and Origin, the bearer key or a grant's access token, Accept and Content-Type for
 * POST, and the legacy MCP-Protocol-Version header. It returns the first failure as an HTTP error
 * response. Host and Origin pass only as a loopback name with a digit port. endpointOrigin and the
 * URLs built on it feed the grant lookup and the WWW-Authenticate challenge.
 */
#include "mcpkit/server/request_validation.h"

#include <algorithm>
#include <vector>

#include "mcpkit/core/encoding.h"
#include "mcpkit/server/json_rpc.h"

namespace zulmo {
namespace {

// One or more ASCII digits: "8080" passes, while "" and "80a" fail.
bool isPort(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool matchesLoopback(std::string_view value, std::string_view scheme) {
  for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    if (value.size() > scheme.size() + host.size() && value.starts_with(scheme) &&
        value.substr(scheme.size()).starts_with(host)) {
      // The prefixes differ in their first byte, so at most one host can match and it alone
      // decides.
      return isPort(value.substr(scheme.size() + host.size()));
    }
  }
  return false;
}

// Both tables sorted ascending as text, which for these YYYY-MM-DD strings is date order, and
// joined with ", " for the unsupported-version message.
std::string supportedVersionList() {
  std::vector<std::string_view> versions(std::begin(kSupportedProtocolVersions),
                                         std::end(kSupportedProtocolVersions));
  versions.insert(versions.end(), std::begin(kAdditionalProtocolVersions),
                  std::end(kAdditionalProtocolVersions));
  std::ranges::sort(versions);
  std::string list;
  for (auto v : versions) {
    if (!list.empty()) list += ", ";
    list += v;
  }
  return list;
}

}  // namespace

// A Host value carries no scheme, so it must be exactly host, colon and port.
bool isAllowedHost(std::string_view host) { return matchesLoopback(host, ""); }
bool isAllowedOrigin(std::string_view origin) { return matchesLoopback(origin, "http://"); }

// ORs the XOR of every byte pair, so the loop's time does not depend on where the first difference
// is; only the length check returns early.
bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

EndpointHeaders EndpointHeaders::of(const HeaderFields& fields) {
  EndpointHeaders headers;
  const auto take = [](const std::string*& slot, const std::string& value) {
    // The first field of a name wins; later duplicates are ignored.
    if (!slot) slot = &value;
  };
  for (const auto& [name, value] : fields.fields()) {
    // By length first: most fields are compared with one name at most.
    switch (name.size()) {
      case 4:
        if (equalsIgnoringCase(name, "Host")) take(headers.host, value);
        break;
      case 6:
        if (equalsIgnoringCase(name, "Origin")) {
          take(headers.origin, value);
        } else if (equalsIgnoringCase(name, "Accept")) {
          take(headers.accept, value);
        }
        break;
      case 8:
        if (equalsIgnoringCase(name, "Mcp-Name")) take(headers.name, value);
        break;
      case 10:
        if (equalsIgnoringCase(name, "Mcp-Method")) take(headers.method, value);
        break;
      case 12:
        if (equalsIgnoringCase(name, "Content-Type")) take(headers.contentType, value);
        break;
      case 13:
        if (equalsIgnoringCase(name, "Authorization")) take(headers.authorization, value);
        break;
      case 14:
        if (equalsIgnoringCase(name, "Mcp-Session-Id")) take(headers.sessionId, value);
        break;
      case 20:
        if (equalsIgnoringCase(name, "MCP-Protocol-Version")) take(headers.protocolVersion, value);
        break;
      default:
        break;
    }
  }
  return headers;
}

// Reads Host through HeaderFields::find, not EndpointHeaders. When the origin is unknown, the
// grant lookup is skipped and the challenge carries no resource_metadata.
std::optional<std::string> endpointOrigin(const HTTPRequest& request) {
  if (request.publicOrigin) return *request.publicOrigin;
  const auto* host = request.headers.find("Host");
  if (!host || !isAllowedHost(*host)) return std::nullopt;
  return "http://" + *host;
}

std::optional<std::string> endpointResource(const HTTPRequest& request) {
  auto origin = endpointOrigin(request);
  if (origin) *origin += "/mcp";
  return origin;
}

std::optional<std::string> resourceMetadataURL(const HTTPRequest& request) {
  auto origin = endpointOrigin(request);
  if (origin) *origin += "/.well-known/oauth-protected-resource/mcp";
  return origin;
}

std::optional<HTTPResponse> validateRequest(const HTTPRequest& request,
                                            const EndpointHeaders& headers,
                                            const TokenFunction& token, bool legacyVersionHeader,
                                            const AccessGrants* grants,
                                            std::optional<std::string>* grantApp) {
  // Cleared first, so a reused optional never keeps a previous request's app.
  if (grantApp) grantApp->reset();
  // An absent Host or Origin passes; only a present non-loopback value is refused.
  if (const auto* host = headers.host; host && !isAllowedHost(*host)) {
    return protocolErrorResponse(421, ProtocolError::invalidRequest,
                                 "Misdirected Request: Host header not allowed");
  }
  if (const auto* origin = headers.origin; origin && !isAllowedOrigin(*origin)) {
    return protocolErrorResponse(403, ProtocolError::invalidRequest,
                                 "Forbidden: Origin not allowed");
  }

  // Without a key nothing can be authorised, so this is a 503 rather than a 401.
  const auto expected = token();
  if (!expected) {
    return protocolErrorResponse(503, ProtocolError::internalError,
                                 "No access token has been generated yet.");
  }
  constexpr std::string_view kScheme = "Bearer ";
  const auto* authorization = headers.authorization;
  // Case-sensitive and needs the one space, so "bearer x" counts as no bearer token.
  const bool bearer = authorization && std::string_view(*authorization).starts_with(kScheme);
  const std::string_view presented =
      bearer ? std::string_view(*authorization).substr(kScheme.size()) : std::string_view{};
  if (!bearer || !constantTimeEquals(presented, *expected)) {
    std::optional<std::string> app;
    if (bearer && grants) {
      if (const auto resource = endpointResource(request)) {
        app = grants->appForToken(presented, *resource);
      }
    }
    if (!app) {
      std::string challenge = "Bearer";
      if (const auto metadata = resourceMetadataURL(request)) {
        challenge += " resource_metadata=\"" + *metadata + "\"";
        if (bearer) challenge += ", error=\"invalid_token\"";
      }
      return protocolErrorResponse(401, ProtocolError::invalidRequest,
                                   "Missing or invalid bearer token.",
                                   {{"WWW-Authenticate", std::move(challenge)}});
    }
    // Set only for a grant token; the key itself leaves grantApp empty.
    if (grantApp) *grantApp = std::move(app);
  }

  const bool isPost = equalsIgnoringCase(request.method, "POST");
  if (isPost) {
    const auto* acceptField = headers.accept;
    std::string_view accept = acceptField ? std::string_view(*acceptField) : std::string_view{};
    bool acceptsJSON = false;
    // Checks each comma-separated item. "text/event-stream, application/json;q=0.9" passes on its
    // second item, while a missing header is empty and fails.
    while (true) {
      const auto comma = accept.find(',');
      if (trim(accept.substr(0, comma)).starts_with("application/json")) acceptsJSON = true;
      if (comma == std::string_view::npos) break;
      accept.remove_prefix(comma + 1);
    }
    if (!acceptsJSON) {
      return protocolErrorResponse(406, ProtocolError::invalidRequest,
                                   "Not Acceptable: Client must accept application/json");
    }
    const auto* contentTypeField = headers.contentType;
    std::string_view contentType =
        contentTypeField ? std::string_view(*contentTypeField) : std::string_view{};
    // "application/json; charset=utf-8" passes, because the parameters are cut and the type is
    // then compared case-sensitively.
    if (trim(contentType.substr(0, contentType.find(';'))) != "application/json") {
      return protocolErrorResponse(415, ProtocolError::invalidRequest,
                                   "Unsupported Media Type: Content-Type must be application/json");
    }
  }

  // A missing header passes, and so does a value from either table.
  if (const auto* version = headers.protocolVersion; version && legacyVersionHeader) {
    const auto known = [&](std::string_view v) { return v == *version; };
    if (!std::ranges::any_of(kSupportedProtocolVersions, known) &&
        !std::ranges::any_of(kAdditionalProtocolVersions, known)) {
      return protocolErrorResponse(400, ProtocolError::invalidRequest,
                                   "Bad Request: Unsupported protocol version: " + *version +
                                       ". Supported: " + supportedVersionList());
    }
  }
  return std::nullopt;
}

}  // namespace zulmo
