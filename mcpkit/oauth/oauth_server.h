#pragma once
// OAuthServer: Zulmo as its own single-user OAuth 2.1 authorization server, for the apps that
// cannot send the access key (web and phone apps adding a "custom connector"). It answers the
// discovery documents (RFC 9728 protected resource metadata at
// /.well-known/oauth-protected-resource[/mcp], RFC 8414 authorization server metadata at
// /.well-known/oauth-authorization-server and the OpenID discovery path) and /oauth/*:
// registration (RFC 7591), the authorize page, token (authorization code with PKCE S256, rotating
// refresh tokens) and revocation (RFC 7009). Every new app is approved by the person at this
// computer: the page asks for a six-digit code this computer shows (or the access key), or the
// request is allowed here with approve().
//
// The resource is the endpoint the request came to: the public address for a request through the
// relay (HTTPRequest::publicOrigin), the loopback URL from the Host field otherwise. The issuer is
// that resource's origin.
//
// Grants (one per app) and registered clients are kept in grants.json (GrantStore); the store is
// written on the stores lane before a token is handed out or a grant ends, and a write that fails
// is reported through the observer (OAuthEvent::writeFailed) and, for disconnect(), returned.
// Access tokens, refresh tokens and client secrets are kept only as SHA-256 hashes. Requests
// waiting for approval and authorization codes live in memory only.
//
// Thread-safety: every member may be called from any thread at once; state is guarded by one
// shared mutex, held only for bookkeeping (never across a suspension or a file write).
// appForToken() takes it shared. Observers are called outside it, on the thread that made the
// change; they must not block.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcpkit/core/task.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/oauth/client_metadata_fetcher.h"
#include "mcpkit/oauth/connected_app.h"
#include "mcpkit/server/access_grants.h"
#include "mcpkit/server/request_validation.h"
#include "mcpkit/server/route_handler.h"

namespace zulmo {

class GrantStore;

struct OAuthLimits {
  std::size_t maxRegistrationBytes = 16384;  // a registration request's body
  std::size_t maxRedirectURIs = 8;           // per client
  std::size_t maxClients = 200;              // registrations kept; the oldest unused goes first
  std::size_t registrationsPerHour = 20;     // per client address
  std::chrono::hours unusedClientLifetime{24};
  std::size_t maxPending = 16;          // requests waiting for an answer at once
  std::size_t maxSessionsPerGrant = 8;  // token families (devices) of one app
};

struct OAuthEvent {
  enum class Kind {
    approvalRequested,  // a new request waits: show its code (approval)
    pendingChanged,     // pending() changed (a request was added, answered or expired)
    grantsChanged,      // connectedApps() changed
    writeFailed,        // grants.json could not be written (message)
  };
  Kind kind = Kind::pendingChanged;
  PendingApproval approval;  // approvalRequested
  std::string message;       // writeFailed
};

class OAuthServer : public RouteHandler, public AccessGrants {
 public:
  static constexpr std::chrono::minutes kRequestLifetime{10};
  static constexpr std::chrono::seconds kCodeLifetime{60};
  static constexpr std::chrono::hours kAccessTokenLifetime{1};
  static constexpr std::chrono::hours kRefreshTokenLifetime{24 * 30};  // from its last use
  static constexpr int kMaxWrongCodes = 5;

  // Loads the grants from `store`. `accessKey` is read when the page is given the access key
  // instead of the code; `fetcher` may be null (then a URL client_id is refused).
  OAuthServer(std::shared_ptr<GrantStore> store, TokenFunction accessKey,
              std::shared_ptr<ClientMetadataFetcher> fetcher, OAuthLimits limits = {},
              NowFunction now = systemNow);
  ~OAuthServer() override;
  OAuthServer(const OAuthServer&) = delete;
  OAuthServer& operator=(const OAuthServer&) = delete;

  // RouteHandler: the discovery paths and /oauth/*.
  bool handles(std::string_view path) const override;
  Task<HTTPResponse> handle(HTTPRequest request) override;

  // AccessGrants: also records the grant's last use (saved within a few seconds, not per call).
  std::optional<std::string> appForToken(std::string_view token,
                                         std::string_view resource) const override;

  // Requests waiting for an answer, oldest first; expired ones are dropped first.
  std::vector<PendingApproval> pending() const;
  // How long until the first waiting request ends, on this server's clock; nothing while none
  // waits. Whoever shows requests asks pending() again then, so an ended one leaves the screen.
  std::optional<std::chrono::milliseconds> untilNextExpiry() const;
  // Connected apps, most recently used first.
  std::vector<ConnectedApp> connectedApps() const;

  // Allow / Don't Allow on this computer. False when no such request is waiting.
  bool approve(std::string_view id);
  bool deny(std::string_view id);
  // Ends the grant of the app named `name` (exact name first, else any letter case): its tokens
  // are refused from the next request on. ENOENT when no app has that name; else the error of
  // writing grants.json (the grant is ended in memory either way).
  Task<std::error_code> disconnect(std::string name);
  // The same, on the calling thread (a verb working on the file with no Zulmo running).
  std::error_code disconnectNow(const std::string& name);

  // Called after every change; see OAuthEvent. Keep it short.
  void observe(std::function<void(const OAuthEvent&)> observer);

  // Writes a pending last-used time now (at exit).
  void flush();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zulmo
