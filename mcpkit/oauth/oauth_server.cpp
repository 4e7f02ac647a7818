/*
 * Runs an OAuth authorization server and bearer-token check in front of the local "/mcp" endpoint.
 * handle() routes each request to a handler: the discovery documents, client registration, the
 * authorize page and its form, the status poll, token exchange, refresh and revocation. Clients
 * come from registrations or from https client_id metadata documents, and a person at the computer
 * approves each one with a six-digit code or through approve()/deny(). Clients, grants, pending
 * requests, issued codes and the access-token index all sit in Impl under one shared_mutex. Each
 * change is copied out as a numbered snapshot, saved through GrantStore and announced to observers
 * after the lock is released.
 */
#include "mcpkit/oauth/oauth_server.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <shared_mutex>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/oauth/authorize_page.h"
#include "mcpkit/oauth/grant_store.h"
#include "mcpkit/oauth/oauth_checks.h"
#include "mcpkit/oauth/oauth_metadata.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Both resource-metadata paths serve the same document. handles() and handle() match paths by
// exact string equality, so a variant such as a trailing slash does not match.
constexpr std::string_view kResourceMetadataPath = "/.well-known/oauth-protected-resource";
constexpr std::string_view kResourceMetadataMCPPath = "/.well-known/oauth-protected-resource/mcp";
constexpr std::string_view kServerMetadataPath = "/.well-known/oauth-authorization-server";
constexpr std::string_view kOpenIDPath = "/.well-known/openid-configuration";
constexpr std::string_view kOAuthPrefix = "/oauth/";
// A state longer than this is refused with a redirect instead of being echoed back. A form body
// longer than kMaxFormBytes is treated as unreadable without being parsed.
constexpr std::size_t kMaxStateBytes = 1024;
constexpr std::size_t kMaxNameCharacters = 100;
constexpr std::size_t kMaxFormBytes = 16384;

// Every JSON answer built here gets no-store, appended after the caller's own headers, so codes,
// tokens and secrets are not cached.
HTTPResponse json(int status, const nlohmann::json& body, Headers headers = {}) {
  headers.emplace_back("Cache-Control", "no-store");
  return HTTPResponse::content(status, "application/json", dumpJSON(body), std::move(headers));
}

// A discovery document: public, the same for everyone, readable from a browser-based client.
HTTPResponse document(const nlohmann::json& body) {
  // Discovery documents are cacheable for an hour and carry a wildcard CORS header, unlike the
  // no-store answers from json().
  return HTTPResponse::content(
      200, "application/json", dumpJSON(body),
      {{"Cache-Control", "max-age=3600"}, {"Access-Control-Allow-Origin", "*"}});
}

// RFC 6749 §5.2's error form.
HTTPResponse oauthError(int status, std::string_view error, std::string_view description,
                        Headers headers = {}) {
  // The wildcard CORS header lets a browser-based client read the error body, not only the status
  // code.
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  return json(status, {{"error", error}, {"error_description", description}}, std::move(headers));
}

// 303 makes the browser follow with a GET even after the form POST. no-referrer keeps the
// authorize page's URL out of the Referer sent to the app.
HTTPResponse redirect(const std::string& location) {
  return HTTPResponse::content(
      303, "text/plain", "",
      {{"Location", location}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}});
}

// The CSP comes from authorizePageCSP with this page's nonce and the origin the page may return
// to. DENY stops the page being framed inside another site.
HTTPResponse page(int status, std::string body, std::string_view nonce,
                  std::string_view returnOrigin) {
  return HTTPResponse::content(status, "text/html; charset=utf-8", std::move(body),
                               {{"Content-Security-Policy", authorizePageCSP(nonce, returnOrigin)},
                                {"Cache-Control", "no-store"},
                                {"X-Frame-Options", "DENY"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"}});
}

HTTPResponse messagePage(int status, std::string_view title, std::string_view message) {
  // A fresh nonce for each page. An empty return origin, because a message page never sends the
  // browser back to an app.
  const std::string nonce = randomToken(18);
  return page(status, messagePageHTML(title, message, nonce), nonce, {});
}

bool isGetOrHead(const HTTPRequest& request) {
  return equalsIgnoringCase(request.method, "GET") || equalsIgnoringCase(request.method, "HEAD");
}

bool isPost(const HTTPRequest& request) { return equalsIgnoringCase(request.method, "POST"); }

// A name the client gave itself, fit to show: control characters dropped, trimmed, cut; the
// user's own label in the activity record is not one an app may take.
std::string displayName(std::string_view given, std::string_view fallback) {
  // Bytes below 0x20 and DEL are dropped, and bytes from 0x80 up are kept for repairUTF8. The name
  // is trimmed, cut to 100 characters and trimmed again, so a cut that lands on a space leaves no
  // trailing blank. Example: "  You\x07 " becomes "You", which folds to "you", so the result is
  // "An app named \"You\"". If nothing is left, the fallback is used and gets the same "you"
  // check.
  std::string cleaned;
  for (char c : given) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) cleaned += c;
  }
  std::string name(trim(prefixCharacters(trim(repairUTF8(cleaned)), kMaxNameCharacters)));
  if (name.empty()) name = std::string(fallback);
  std::string folded = name;
  std::ranges::transform(folded, folded.begin(), [](unsigned char c) { return std::tolower(c); });
  if (folded == "you") return "An app named \"" + name + "\"";
  return name;
}

std::string spacedCode(std::string_view digits) {
  // Example: "123456" becomes "123 456". The input needs at least three characters, since
  // substr(3) throws std::out_of_range on a shorter string.
  return std::string(digits.substr(0, 3)) + " " + std::string(digits.substr(3));
}

// The Basic credentials of a token or revocation request (RFC 6749 §2.3.1: each part
// form-encoded), else nothing.
std::optional<std::pair<std::string, std::string>> basicCredentials(const HTTPRequest& request) {
  // The scheme is matched case-insensitively together with its trailing space. A missing header, a
  // header shorter than six characters or any other scheme gives nothing.
  const auto* field = request.headers.find("Authorization");
  if (!field || field->size() < 6 || !equalsIgnoringCase(field->substr(0, 6), "Basic ")) {
    return std::nullopt;
  }
  const auto decoded = base64Decode(trim(std::string_view(*field).substr(6)));
  if (!decoded) return std::nullopt;
  // The split is at the first colon, so the secret may contain colons but the id may not.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  // Each part is parsed as the value of a one-field form, so percent-escapes are undone exactly as
  // in form bodies. Example: "my%3Aid:pw" gives id "my:id" and secret "pw".
  auto id = parseForm("a=" + decoded->substr(0, colon));
  auto secret = parseForm("a=" + decoded->substr(colon + 1));
  if (!id || !secret) return std::nullopt;
  return std::pair{(*id)["a"], (*secret)["a"]};
}

// Returns a pointer into `fields`, valid only while that FormFields lives. It is null when the
// name is absent and points to an empty string when the field is present but empty.
const std::string* field(const FormFields& fields, std::string_view name) {
  const auto found = fields.find(name);
  return found == fields.end() ? nullptr : &found->second;
}

// Ids in this form are treated as the URL of a client metadata document, both in findClient and in
// authenticate.
bool isURLClientId(std::string_view clientId) { return clientId.starts_with("https://"); }

}  // namespace

// Shared state behind OAuthServer. enable_shared_from_this lets each coroutine keep the object
// alive until it finishes. OAuthServer creates it with make_shared, which shared_from_this needs.
class OAuthServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::shared_ptr<GrantStore> store, TokenFunction accessKey,
       std::shared_ptr<ClientMetadataFetcher> fetcher, OAuthLimits limits, NowFunction now)
      : store_(std::move(store)),
        accessKey_(std::move(accessKey)),
        fetcher_(std::move(fetcher)),
        limits_(limits),
        now_(std::move(now)) {
    // Without a store the server starts empty and never saves.
    if (!store_) return;
    auto file = store_->load();
    for (auto& client : file.clients) {
      // The id is copied before `client` is moved into the map. emplace keeps the first of any
      // duplicate ids.
      auto id = client.clientId;
      clients_.emplace(std::move(id), std::move(client));
    }
    // addGrant overwrites, so the last grant saved for a client id wins. The index is rebuilt
    // once, after every grant is in place.
    for (auto& grant : file.grants) addGrant(std::move(grant));
    rebuildIndex();
  }

  // --- the bearer check ------------------------------------------------------------------------

  std::optional<std::string> appForToken(std::string_view token, std::string_view resource) const {
    // Tokens are looked up only by hash, since the index never holds plaintext. An empty token is
    // refused before any hashing or locking.
    if (token.empty()) return std::nullopt;
    const std::string hash = tokenHash(token);
    const TimePoint now = now_();
    std::shared_lock lock(mutex_);
    const auto found = accessIndex_.find(hash);
    if (found == accessIndex_.end() || now >= found->second.expires) return std::nullopt;
    const auto& [clientId, expires, tokenResource] = found->second;
    // The resource matches if it equals the token's resource as given or in canonical form.
    // Example: a token issued for the canonical "/mcp" URL still matches a request that names the
    // same resource in a form canonicalResource maps to it.
    if (tokenResource != resource && canonicalResource(resource) != tokenResource) {
      return std::nullopt;
    }
    const auto grant = grants_.find(clientId);
    if (grant == grants_.end()) return std::nullopt;
    // A relaxed atomic store lets concurrent bearer checks record use under the shared lock.
    // snapshotLocked later saves this through lastUsedOf.
    grant->second->lastUsed.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    return grant->second->grant.app;
  }

  // --- what the windows show -------------------------------------------------------------------

  std::vector<PendingApproval> pending() {
    // Expired requests are pruned first, under its own unique lock, before the shared lock is
    // taken here. Only waiting requests are listed, soonest expiry first.
    dropExpired();
    std::shared_lock lock(mutex_);
    std::vector<const PendingRequest*> waiting;
    for (const auto& [id, request] : pending_) {
      if (request.status == PendingRequest::Status::waiting) waiting.push_back(&request);
    }
    // The sort compares expires through the pointers, so out ends up ordered by deadline.
    std::ranges::sort(waiting, {}, [](const PendingRequest* r) { return r->expires; });
    std::vector<PendingApproval> out;
    out.reserve(waiting.size());
    for (const auto* request : waiting) out.push_back(approvalOf(*request));
    return out;
  }

  // Only waiting requests count. Approved or denied requests still in pending_ set no timer.
  std::optional<std::chrono::milliseconds> untilNextExpiry() const {
    std::shared_lock lock(mutex_);
    std::optional<TimePoint> first;
    for (const auto& [id, request] : pending_) {
      if (request.status == PendingRequest::Status::waiting &&
          (!first || request.expires < *first)) {
        first = request.expires;
      }
    }
    if (!first) return std::nullopt;
    // The result is rounded up, so a timer set from it fires at or after the expiry: 1.2 ms left
    // gives 2 ms. A deadline already past gives zero.
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::ceil<std::chrono::milliseconds>(*first - now_()));
  }

  std::vector<ConnectedApp> connectedApps() const {
    std::shared_lock lock(mutex_);
    std::vector<ConnectedApp> out;
    for (const auto& [clientId, entry] : grants_) {
      const auto& grant = entry->grant;
      out.push_back(
          {grant.app, grant.clientId, grant.redirectHost, grant.created, lastUsedOf(*entry)});
    }
    // Most recently used first. Ties, such as apps never used since loading, are ordered by name.
    std::ranges::sort(out, [](const ConnectedApp& a, const ConnectedApp& b) {
      return a.lastUsed != b.lastUsed ? a.lastUsed > b.lastUsed : a.name < b.name;
    });
    return out;
  }

  // Only a waiting, unexpired request changes. An approved request still stays in pending_ until
  // its page posts the form, and answerPage then skips the code check and sends the code to the
  // app.
  bool answer(std::string_view id, bool allow) {
    {
      std::unique_lock lock(mutex_);
      const auto found = pending_.find(std::string(id));
      if (found == pending_.end() || found->second.status != PendingRequest::Status::waiting ||
          now_() >= found->second.expires) {
        return false;
      }
      found->second.status =
          allow ? PendingRequest::Status::approved : PendingRequest::Status::denied;
    }
    // The event is sent after the lock scope ends, so an observer can call back into the server.
    emit({OAuthEvent::Kind::pendingChanged, {}, {}});
    return true;
  }

  // Ends the grant named `name`: nothing when there is none, else the snapshot to write.
  std::optional<std::pair<GrantFile, std::uint64_t>> endGrant(const std::string& name) {
    std::unique_lock lock(mutex_);
    auto found =
        std::ranges::find_if(grants_, [&](const auto& g) { return g.second->grant.app == name; });
    if (found == grants_.end()) {
      found = std::ranges::find_if(
          grants_, [&](const auto& g) { return equalsIgnoringCase(g.second->grant.app, name); });
    }
    if (found == grants_.end()) return std::nullopt;
    grants_.erase(found);
    rebuildIndex();
    return std::pair{snapshotLocked(), ++generation_};
  }

  // Saves on the calling thread. An unknown name gives no_such_file_or_directory, and without a
  // store a successful erase gives an empty error_code.
  std::error_code disconnectNow(const std::string& name) {
    auto snapshot = endGrant(name);
    if (!snapshot) return std::make_error_code(std::errc::no_such_file_or_directory);
    emit({OAuthEvent::Kind::grantsChanged, {}, {}});
    return reportWrite(store_ ? store_->save(snapshot->first, snapshot->second)
                              : std::error_code{});
  }

  // Unlike disconnectNow, the save runs on the stores lane. `self` keeps Impl alive across that
  // await.
  Task<std::error_code> disconnect(std::string name) {
    auto self = shared_from_this();
    auto snapshot = endGrant(name);
    if (!snapshot) co_return std::make_error_code(std::errc::no_such_file_or_directory);
    emit({OAuthEvent::Kind::grantsChanged, {}, {}});
    co_return co_await write(std::move(*snapshot));
  }

  // Saves the current state whether or not anything changed, on the calling thread, with a failure
  // reported through reportWrite.
  void flush() {
    std::pair<GrantFile, std::uint64_t> snapshot;
    {
      std::unique_lock lock(mutex_);
      snapshot = {snapshotLocked(), ++generation_};
    }
    if (store_) reportWrite(store_->save(snapshot.first, snapshot.second));
  }

  // Observers are only ever added. emit calls them outside this mutex and after mutex_ has been
  // released.
  void observe(std::function<void(const OAuthEvent&)> observer) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(std::move(observer));
  }

  // --- requests --------------------------------------------------------------------------------

  Task<HTTPResponse> handle(HTTPRequest request) {
    auto self = shared_from_this();  // the coroutine may outlive its caller's reference
    const std::string path = request.path.value_or("");
    // A request whose Host is refused gets 421 before any path or method is looked at.
    const auto origin = endpointOrigin(request);
    if (!origin) {
      co_return oauthError(421, "invalid_request", "Misdirected Request: Host header not allowed");
    }
    // A CORS preflight is answered the same way for every path, before path matching. This lets
    // browser-based clients call the token endpoint and the protected resource.
    if (equalsIgnoringCase(request.method, "OPTIONS")) {
      co_return HTTPResponse::content(
          204, "text/plain", "",
          {{"Access-Control-Allow-Origin", "*"},
           {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
           {"Access-Control-Allow-Headers", "Authorization, Content-Type, MCP-Protocol-Version"},
           {"Access-Control-Max-Age", "600"}});
    }
    // The protected resource is always this origin's "/mcp". The issuer is the origin itself.
    const std::string resource = *origin + "/mcp";
    if (path == kResourceMetadataPath || path == kResourceMetadataMCPPath) {
      if (!isGetOrHead(request)) co_return methodNotAllowed("GET");
      co_return document(protectedResourceMetadata(resource, *origin));
    }
    if (path == kServerMetadataPath || path == kOpenIDPath) {
      if (!isGetOrHead(request)) co_return methodNotAllowed("GET");
      co_return document(authorizationServerMetadata(*origin));
    }
    const Context context{*origin, resource};
    if (path == "/oauth/register") {
      if (!isPost(request)) co_return methodNotAllowed("POST");
      co_return co_await registerClient(request);
    }
    if (path == "/oauth/authorize") {
      if (isGetOrHead(request)) co_return co_await startAuthorization(request, context);
      if (isPost(request)) co_return answerPage(request, context);
      co_return methodNotAllowed("GET, POST");
    }
    if (path == "/oauth/authorize/status") {
      if (!isGetOrHead(request)) co_return methodNotAllowed("GET");
      co_return status(request);
    }
    if (path == "/oauth/token") {
      if (!isPost(request)) co_return methodNotAllowed("POST");
      co_return co_await token(request, context);
    }
    if (path == "/oauth/revoke") {
      if (!isPost(request)) co_return methodNotAllowed("POST");
      co_return co_await revoke(request);
    }
    // Any other path, including unknown ones under "/oauth/", gets a JSON 404 in the error form.
    co_return oauthError(404, "invalid_request", "Not Found");
  }

 private:
  // The issuer and resource worked out for one request, from the origin the request was addressed
  // to.
  struct Context {
    std::string issuer;    // the origin
    std::string resource;  // this endpoint
  };

  // One authorize-page visit waiting for a decision. It becomes approved or denied through
  // answer(), and leaves pending_ when answerPage finishes with it or when dropExpired finds it
  // expired. wrongCodes counts bad entries up to kMaxWrongCodes.
  struct PendingRequest {
    enum class Status { waiting, approved, denied };
    std::string id;
    std::string clientId;
    std::string appName;
    std::string redirectURI;
    std::string redirectHost;
    std::optional<std::string> state;
    std::string challenge;
    std::string resource;
    std::string issuer;
    // Shown spaced on this computer and typed by the person on the app's page.
    std::string code;  // six digits
    TimePoint expires;
    int wrongCodes = 0;
    Status status = Status::waiting;
  };

  // Stored under the hash of the code. After use it stays until it expires, so a second exchange
  // is recognised as a replay.
  struct IssuedCode {
    std::string clientId;
    std::string appName;
    std::string redirectURI;
    std::string redirectHost;
    std::string challenge;
    std::string resource;
    TimePoint expires;
    bool used = false;
    std::string refreshHash;  // of the session it gave, to end it when the code comes again
  };

  // std::atomic is neither copyable nor movable, which makes GrantEntry immovable, so grants_
  // holds each one through a unique_ptr.
  struct GrantEntry {
    Grant grant;
    // Written by appForToken under the shared lock; the grant's lastUsed is the saved value.
    mutable std::atomic<TimePoint::rep> lastUsed{0};
  };

  // A derived view of every session, keyed by access-token hash. rebuildIndex rewrites it after
  // any change to sessions.
  struct AccessEntry {
    std::string clientId;
    TimePoint expires;
    std::string resource;
  };

  // A client built from a fetched client_id document, kept until the expiry taken from the fetch's
  // max-age.
  struct KnownDocument {
    RegisteredClient client;
    TimePoint expires;
  };

  static HTTPResponse methodNotAllowed(std::string allow) {
    return oauthError(405, "invalid_request", "Method Not Allowed", {{"Allow", std::move(allow)}});
  }

  static TimePoint lastUsedOf(const GrantEntry& entry) {
    // The atomic starts at 0, so a grant loaded from the store reports its saved lastUsed until a
    // bearer check records a later use.
    return std::max(entry.grant.lastUsed,
                    TimePoint(TimePoint::duration(entry.lastUsed.load(std::memory_order_relaxed))));
  }

  static PendingApproval approvalOf(const PendingRequest& request) {
    // The code goes out spaced, as the person will read it.
    return {request.id, request.appName, spacedCode(request.code), request.redirectHost,
            request.expires};
  }

  void addGrant(Grant grant) {
    auto entry = std::make_unique<GrantEntry>();
    auto id = grant.clientId;
    entry->grant = std::move(grant);
    // operator[] replaces any existing entry for the same client id.
    grants_[std::move(id)] = std::move(entry);
  }

  // A full rebuild over every session, run by callers under the unique lock. Each change to
  // sessions must be followed by it, or bearer checks keep seeing tokens that were removed or miss
  // ones that were added.
  void rebuildIndex() {
    accessIndex_.clear();
    for (const auto& [clientId, entry] : grants_) {
      for (const auto& session : entry->grant.sessions) {
        accessIndex_[session.accessHash] = {clientId, session.accessExpires, session.resource};
      }
    }
  }

  // The caller must hold mutex_. The result is a plain copy, so the save can run after the lock is
  // released. lastUsed is folded in from the atomic.
  GrantFile snapshotLocked() const {
    GrantFile file;
    for (const auto& [id, client] : clients_) file.clients.push_back(client);
    for (const auto& [id, entry] : grants_) {
      file.grants.push_back(entry->grant);
      file.grants.back().lastUsed = lastUsedOf(*entry);
    }
    return file;
  }

  void emit(const OAuthEvent& event) {
    // The list is copied under observersMutex_ and called without it, so an observer may itself
    // call observe().
    std::vector<std::function<void(const OAuthEvent&)>> observers;
    {
      std::lock_guard lock(observersMutex_);
      observers = observers_;
    }
    for (const auto& observer : observers) observer(event);
  }

  std::error_code reportWrite(std::error_code error) {
    if (error) {
      // The message names the store's file, or grants.json when there is no store. The error is
      // returned unchanged so callers can pass it on.
      emit({OAuthEvent::Kind::writeFailed,
            {},
            "Zulmo could not save the connected apps in " +
                (store_ ? store_->file().string() : std::string("grants.json")) + ": " +
                error.message() + "."});
    }
    return error;
  }

  // Writes a snapshot on the stores lane and reports a failure.
  Task<std::error_code> write(std::pair<GrantFile, std::uint64_t> snapshot) {
    if (!store_) co_return std::error_code{};
    auto store = store_;
    // The lambda holds its own shared_ptr to the store and owns the snapshot, so both outlive this
    // frame while the blocking work runs.
    auto work = [store, snapshot = std::move(snapshot)] {
      return store->save(snapshot.first, snapshot.second);
    };
    const std::error_code error = co_await runBlocking(BlockingLane::stores, std::move(work));
    co_return reportWrite(error);
  }

  Task<std::error_code> persist() {
    // The snapshot and its generation number come from one unique lock, so a later change always
    // carries a higher number.
    std::pair<GrantFile, std::uint64_t> snapshot;
    {
      std::unique_lock lock(mutex_);
      snapshot = {snapshotLocked(), ++generation_};
    }
    co_return co_await write(std::move(snapshot));
  }

  void dropExpired() {
    bool changed = false;
    {
      std::unique_lock lock(mutex_);
      const TimePoint now = now_();
      // Expired requests are erased whatever their status. Codes and cached documents go the same
      // way, but only the loss of a pending request is announced.
      changed = std::erase_if(pending_, [&](const auto& p) { return now >= p.second.expires; }) > 0;
      std::erase_if(codes_, [&](const auto& c) { return now >= c.second.expires; });
      std::erase_if(documents_, [&](const auto& d) { return now >= d.second.expires; });
    }
    if (changed) emit({OAuthEvent::Kind::pendingChanged, {}, {}});
  }

  // Registrations and authorization requests allowed from one address in an hour.
  bool withinRate(const HTTPRequest& request) {
    // On Cloudflare the relay's address field is Cloudflare's own; elsewhere every request
    // through the tunnel, or from this computer, shares one count.
    std::string address = request.publicOrigin ? "relay" : "local";
    // The key is "relay:<address>" when the header is there, "relay" without it, and "local" for
    // requests not flagged publicOrigin.
    if (request.publicOrigin) {
      if (const auto* connecting = request.headers.find("CF-Connecting-IP")) {
        address += ":" + *connecting;
      }
    }
    const TimePoint now = now_();
    std::unique_lock lock(mutex_);
    // Past 4096 keys every count is forgotten at once, so memory stays bounded.
    if (rates_.size() > 4096) rates_.clear();  // a flood of addresses forgets, never grows
    auto& times = rates_[address];
    while (!times.empty() && now - times.front() >= std::chrono::hours(1)) times.pop_front();
    if (times.size() >= limits_.registrationsPerHour) return false;
    times.push_back(now);
    return true;
  }

  // --- registration ----------------------------------------------------------------------------

  Task<HTTPResponse> registerClient(const HTTPRequest& request) {
    const std::string body = request.body.value_or("");
    // Every check of the document runs before withinRate, so a malformed registration is refused
    // without using the address's hourly allowance.
    if (body.size() > limits_.maxRegistrationBytes) {
      co_return oauthError(413, "invalid_client_metadata", "The registration is too large.");
    }
    const auto metadata = parseJSON(body);
    if (!metadata || !metadata->is_object()) {
      co_return oauthError(400, "invalid_client_metadata",
                           "The registration is not a JSON object.");
    }
    const auto uris = metadata->find("redirect_uris");
    if (uris == metadata->end() || !uris->is_array() || uris->empty()) {
      co_return oauthError(400, "invalid_redirect_uri", "redirect_uris is missing.");
    }
    // Example: with maxRedirectURIs of 5, a sixth URI refuses the whole registration.
    if (uris->size() > limits_.maxRedirectURIs) {
      co_return oauthError(400, "invalid_redirect_uri",
                           "At most " + std::to_string(limits_.maxRedirectURIs) +
                               " redirect URIs are kept per app.");
    }
    RegisteredClient client;
    // One unacceptable URI refuses the whole registration. None are kept.
    for (const auto& uri : *uris) {
      if (!uri.is_string() || !isAcceptableRedirectURI(uri.get<std::string>())) {
        co_return oauthError(400, "invalid_redirect_uri",
                             "A redirect URI must be https, or http to this computer's loopback.");
      }
      client.redirectURIs.push_back(uri.get<std::string>());
    }
    const auto textField = [&](const char* key) -> std::optional<std::string> {
      const auto found = metadata->find(key);
      return found != metadata->end() && found->is_string()
                 ? std::optional(found->get<std::string>())
                 : std::nullopt;
    };
    // A missing or non-string method falls back to client_secret_basic.
    client.authMethod = textField("token_endpoint_auth_method").value_or("client_secret_basic");
    if (client.authMethod != "none" && client.authMethod != "client_secret_post" &&
        client.authMethod != "client_secret_basic") {
      co_return oauthError(400, "invalid_client_metadata",
                           "token_endpoint_auth_method must be none, client_secret_post or "
                           "client_secret_basic.");
    }
    // Both fields are optional. When present, each must be an array whose entries all come from
    // the allowed list, so an empty array passes. The answer always lists both grant types anyway.
    for (const auto& field :
         {std::pair{"grant_types", std::vector<std::string>{"authorization_code", "refresh_token"}},
          std::pair{"response_types", std::vector<std::string>{"code"}}}) {
      // Named, not bound: clang 14 cannot capture a structured binding in a lambda.
      const auto& key = field.first;
      const auto& allowed = field.second;
      const auto found = metadata->find(key);
      if (found == metadata->end()) continue;
      const bool fits =
          found->is_array() && std::ranges::all_of(*found, [&](const auto& v) {
            return v.is_string() &&
                   std::ranges::find(allowed, v.template get<std::string>()) != allowed.end();
          });
      if (!fits) {
        co_return oauthError(400, "invalid_client_metadata",
                             std::string(key) + " holds a value this server does not support.");
      }
    }
    // Only well-formed registrations count against the hourly limit.
    if (!withinRate(request)) {
      co_return oauthError(429, "invalid_request",
                           "Too many registrations from this address. Try again later.");
    }
    // With no usable client_name, the host of the first redirect URI becomes the name.
    const std::string fallback = redirectHostOf(client.redirectURIs.front());
    client.name = displayName(textField("client_name").value_or(""), fallback);
    client.clientId = randomToken(24);
    client.registered = now_();
    std::optional<std::string> secret;
    // A public client ("none") gets no secret. For the others only the hash is kept, and the
    // plaintext appears once, in this answer.
    if (client.authMethod != "none") {
      secret = randomToken(32);
      client.secretHash = tokenHash(*secret);
    }
    {
      std::unique_lock lock(mutex_);
      // Pruning runs before the insert, so the cap leaves room for this client.
      pruneClientsLocked();
      clients_[client.clientId] = client;
    }
    // If the save fails, the registration is taken back out of memory and the client receives no
    // id.
    if (const auto error = co_await persist()) {
      std::unique_lock lock(mutex_);
      clients_.erase(client.clientId);
      co_return oauthError(500, "server_error", "Zulmo could not keep the registration.");
    }
    nlohmann::json answer = {
        {"client_id", client.clientId},
        {"client_id_issued_at",
         std::chrono::duration_cast<std::chrono::seconds>(client.registered.time_since_epoch())
             .count()},
        {"client_name", client.name},
        {"redirect_uris", client.redirectURIs},
        {"token_endpoint_auth_method", client.authMethod},
        {"grant_types", {"authorization_code", "refresh_token"}},
        {"response_types", {"code"}}};
    if (secret) {
      answer["client_secret"] = *secret;
      // An expiry of 0 says the secret does not expire.
      answer["client_secret_expires_at"] = 0;
    }
    co_return json(201, answer, {{"Access-Control-Allow-Origin", "*"}});
  }

  // Registrations never used within a day go; beyond the cap, the oldest without a grant.
  void pruneClientsLocked() {
    const TimePoint now = now_();
    std::erase_if(clients_, [&](const auto& c) {
      return !c.second.used && now - c.second.registered >= limits_.unusedClientLifetime;
    });
    while (clients_.size() >= limits_.maxClients) {
      auto oldest = clients_.end();
      for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (grants_.contains(it->first)) continue;
        if (oldest == clients_.end() || it->second.registered < oldest->second.registered) {
          oldest = it;
        }
      }
      if (oldest == clients_.end()) break;
      clients_.erase(oldest);
    }
  }

  // --- clients by id ---------------------------------------------------------------------------

  // The client `clientId` names: a registration, or the metadata document at that URL (fetched,
  // cached as its answer says). A sentence saying why not otherwise.
  Task<std::variant<RegisteredClient, std::string>> findClient(const std::string& clientId) {
    {
      std::shared_lock lock(mutex_);
      if (const auto found = clients_.find(clientId); found != clients_.end()) {
        co_return found->second;
      }
      if (const auto found = documents_.find(clientId);
          found != documents_.end() && now_() < found->second.expires) {
        co_return found->second.client;
      }
    }
    if (!isURLClientId(clientId)) co_return std::string("Zulmo does not know this app.");
    const auto url = parseURL(clientId);
    // The URL needs a path other than "/" and no fragment. A host containing a colon or naming
    // loopback is refused before any fetch.
    if (!url || url->fragment || url->path.empty() || url->path == "/" ||
        url->host.find(':') != std::string::npos || isLoopbackName(url->host)) {
      co_return std::string("The app's client_id is not a URL Zulmo can read.");
    }
    if (!fetcher_) co_return std::string("This Zulmo cannot read an app's client_id document.");
    auto fetched = co_await fetcher_->fetch(clientId);
    // The fetcher answers either with a sentence explaining the failure, passed through unchanged,
    // or with a FetchedDocument.
    if (auto* problem = std::get_if<std::string>(&fetched)) co_return std::move(*problem);
    auto& answer = std::get<FetchedDocument>(fetched);
    if (answer.status != 200) {
      co_return "The app's client_id document answered with status " +
          std::to_string(answer.status) + ".";
    }
    // The size is checked again here before the body is parsed.
    if (answer.body.size() > ClientMetadataFetcher::kMaxBytes) {
      co_return std::string("The app's client_id document is too large.");
    }
    const auto metadata = parseJSON(answer.body);
    if (!metadata || !metadata->is_object()) {
      co_return std::string("The app's client_id document is not a JSON object.");
    }
    // The document must name exactly the URL it was fetched from.
    const auto namedId = metadata->find("client_id");
    if (namedId == metadata->end() || !namedId->is_string() ||
        namedId->get<std::string>() != clientId) {
      co_return std::string("The app's client_id document names another client_id.");
    }
    const auto method = metadata->find("token_endpoint_auth_method");
    // Only public clients can come from a document. An absent method is allowed, and any other
    // value is refused.
    if (method != metadata->end() &&
        (!method->is_string() || method->get<std::string>() != "none")) {
      co_return std::string(
          "The app's client_id document asks for a client authentication "
          "this server does not support.");
    }
    RegisteredClient client;
    client.clientId = clientId;
    client.registered = now_();
    // Marked used when built. Such clients never enter clients_, so pruning never sees them.
    client.used = true;
    const auto uris = metadata->find("redirect_uris");
    if (uris == metadata->end() || !uris->is_array() || uris->empty() ||
        uris->size() > limits_.maxRedirectURIs) {
      co_return std::string("The app's client_id document has no usable redirect_uris.");
    }
    for (const auto& uri : *uris) {
      if (!uri.is_string() || !isAcceptableRedirectURI(uri.get<std::string>())) {
        co_return std::string(
            "The app's client_id document has a redirect URI that is not "
            "allowed.");
      }
      client.redirectURIs.push_back(uri.get<std::string>());
    }
    const auto name = metadata->find("client_name");
    client.name = displayName(
        name != metadata->end() && name->is_string() ? name->get<std::string>() : std::string(),
        url->host);
    // The cache time is the answer's max-age capped at 24 hours. Example: max-age 172800 is kept
    // for 24 hours, and no max-age or 0 means no caching. Past 64 entries the whole cache is
    // cleared.
    const auto maxAge = std::min<std::chrono::seconds>(
        answer.maxAge.value_or(std::chrono::seconds(0)), std::chrono::hours(24));
    if (maxAge > std::chrono::seconds(0)) {
      std::unique_lock lock(mutex_);
      if (documents_.size() >= 64) documents_.clear();
      documents_[clientId] = {client, now_() + maxAge};
    }
    co_return client;
  }

  // --- the authorize page ----------------------------------------------------------------------

  Task<HTTPResponse> startAuthorization(const HTTPRequest& request, const Context& context) {
    // Until the redirect URI is established, problems appear as a page on this server and the
    // browser is never sent to an unverified address.
    const auto params = parseForm(request.query.value_or(""));
    if (!params) {
      co_return messagePage(400, "This request is not valid",
                            "Its parameters could not be read. Go back to the app and connect "
                            "again.");
    }
    const auto* clientId = field(*params, "client_id");
    if (!clientId || clientId->empty()) {
      co_return messagePage(400, "This request is not valid",
                            "It does not say which app is asking. Go back to the app and connect "
                            "again.");
    }
    auto found = co_await findClient(*clientId);
    if (auto* problem = std::get_if<std::string>(&found)) {
      co_return messagePage(400, "This app cannot connect",
                            *problem +
                                " Go back to the app and connect "
                                "again.");
    }
    const auto& client = std::get<RegisteredClient>(found);
    std::string redirectURI;
    // redirect_uri may be left out only when the client registered exactly one.
    if (const auto* given = field(*params, "redirect_uri")) {
      const bool registered = std::ranges::any_of(
          client.redirectURIs, [&](const auto& uri) { return redirectURIMatches(uri, *given); });
      if (!registered) {
        co_return messagePage(400, "This app cannot connect",
                              "It asked to return to an address it did not register.");
      }
      redirectURI = *given;
    } else if (client.redirectURIs.size() == 1) {
      redirectURI = client.redirectURIs.front();
    } else {
      co_return messagePage(400, "This app cannot connect", "It did not say where to return to.");
    }
    const auto* state = field(*params, "state");
    // From here on a problem goes back to the app.
    const auto refuse = [&](std::string_view error, std::string_view description) {
      std::vector<std::pair<std::string, std::string>> values = {
          {"error", std::string(error)}, {"error_description", std::string(description)}};
      if (state && state->size() <= kMaxStateBytes) values.emplace_back("state", *state);
      values.emplace_back("iss", context.issuer);
      return redirect(withQueryParameters(redirectURI, values));
    };
    if (state && state->size() > kMaxStateBytes) {
      co_return refuse("invalid_request", "state is too long.");
    }
    const auto* responseType = field(*params, "response_type");
    if (!responseType || *responseType != "code") {
      co_return refuse("unsupported_response_type", "Only response_type=code is supported.");
    }
    const auto* challenge = field(*params, "code_challenge");
    const auto* method = field(*params, "code_challenge_method");
    // PKCE is mandatory with S256 only. The challenge is checked with the same format test as a
    // verifier.
    if (!challenge || !method || *method != "S256" || !isValidCodeVerifier(*challenge)) {
      co_return refuse("invalid_request", "PKCE with code_challenge_method=S256 is required.");
    }
    std::string resource = context.resource;
    // The resource parameter is optional. When given, it must canonicalise to this server's
    // "/mcp".
    if (const auto* asked = field(*params, "resource")) {
      if (canonicalResource(*asked) != canonicalResource(context.resource)) {
        co_return refuse("invalid_target", "The resource is not this server.");
      }
    }
    // Expired requests are dropped before counting, so stale ones don't block new ones.
    dropExpired();
    PendingRequest pending;
    pending.id = randomToken(32);
    pending.clientId = client.clientId;
    pending.appName = client.name;
    pending.redirectURI = redirectURI;
    pending.redirectHost = redirectHostOf(redirectURI);
    if (state) pending.state = *state;
    pending.challenge = *challenge;
    pending.resource = *canonicalResource(resource);
    pending.issuer = context.issuer;
    // The code is shown on this computer, while the 32-byte id travels in the page's form. Knowing
    // the id alone is not enough to approve.
    pending.code = randomSixDigits();
    pending.expires = now_() + kRequestLifetime;
    {
      std::unique_lock lock(mutex_);
      std::size_t waiting = 0;
      // Only waiting requests count toward maxPending.
      for (const auto& [id, p] : pending_) waiting += p.status == PendingRequest::Status::waiting;
      if (waiting >= limits_.maxPending) {
        lock.unlock();
        co_return messagePage(429, "Too many apps are waiting",
                              "Too many apps are waiting to connect to this computer. Try again "
                              "in a few minutes.");
      }
      pending_[pending.id] = pending;
      // Marking a registration used keeps it from the unused-client pruning.
      if (auto registered = clients_.find(client.clientId); registered != clients_.end()) {
        registered->second.used = true;
      }
    }
    // approvalRequested carries the new approval itself, and pendingChanged tells views to refresh
    // their lists.
    emit({OAuthEvent::Kind::approvalRequested, approvalOf(pending), {}});
    emit({OAuthEvent::Kind::pendingChanged, {}, {}});
    co_return pageFor(pending, std::nullopt);
  }

  // The redirect URI's origin is passed to authorizePageCSP alongside the nonce. It is empty if
  // originOf finds none.
  static HTTPResponse pageFor(const PendingRequest& pending, std::optional<std::string> problem) {
    const std::string nonce = randomToken(18);
    AuthorizePage content{pending.appName, pending.redirectHost, pending.id, std::move(problem)};
    return page(200, authorizePageHTML(content, nonce), nonce,
                originOf(pending.redirectURI).value_or(""));
  }

  // The form came back: a code, the key, Don't Allow, or the script saying the request was
  // answered on this computer.
  HTTPResponse answerPage(const HTTPRequest& request, const Context& context) {
    if (const auto* site = request.headers.find("Sec-Fetch-Site");
        site && *site != "same-origin" && *site != "none") {
      return messagePage(403, "This request is not valid", "The form was sent from another site.");
    }
    if (const auto* origin = request.headers.find("Origin"); origin && *origin != context.issuer) {
      return messagePage(403, "This request is not valid", "The form was sent from another site.");
    }
    const std::string body = request.body.value_or("");
    // An oversized or unreadable body, or one without a request id, gets the same request-ended
    // page as an unknown id.
    const auto form = body.size() <= kMaxFormBytes ? parseForm(body) : std::nullopt;
    const auto* id = form ? field(*form, "request") : nullptr;
    if (!id) return messagePage(400, kRequestEndedTitle, kRequestEndedMessage);

    // The lock is held from the lookup until the request is either ended or copied, so a
    // concurrent answer() or dropExpired cannot change it partway.
    std::unique_lock lock(mutex_);
    const auto found = pending_.find(*id);
    if (found == pending_.end()) {
      lock.unlock();
      return messagePage(400, kRequestEndedTitle, kRequestEndedMessage);
    }
    PendingRequest& pending = found->second;
    const auto refuse = [&] {
      // The request is moved out before the erase, because the erase destroys what `pending`
      // refers to. The event and the redirect then happen without the lock.
      PendingRequest ended = std::move(pending);
      pending_.erase(found);
      lock.unlock();
      emit({OAuthEvent::Kind::pendingChanged, {}, {}});
      std::vector<std::pair<std::string, std::string>> values = {
          {"error", "access_denied"},
          {"error_description", "The person at the computer did not allow this app."}};
      if (ended.state) values.emplace_back("state", *ended.state);
      values.emplace_back("iss", ended.issuer);
      return redirect(withQueryParameters(ended.redirectURI, values));
    };
    // An expired request, or one denied through deny(), redirects with access_denied, even while
    // it is still in pending_.
    if (now_() >= pending.expires || pending.status == PendingRequest::Status::denied) {
      return refuse();
    }
    const auto* decision = field(*form, "decision");
    if (decision && *decision == "deny") return refuse();
    // A request approved through approve() skips the code check entirely.
    if (pending.status != PendingRequest::Status::approved) {
      std::string typed;
      if (const auto* code = field(*form, "code")) {
        // Spaces and hyphens are removed, so "123 456", "123-456" and "123456" all become
        // "123456".
        for (char c : trimWhiteSpace(*code)) {
          if (c != ' ' && c != '-') typed += c;
        }
      }
      if (typed.empty()) {
        // The copy is taken before unlocking, because once the lock is released another thread may
        // erase the entry `pending` refers to.
        PendingRequest copy = pending;
        lock.unlock();
        return pageFor(copy, "Type the code this computer shows.");
      }
      // Six digits are compared in constant time with the request's code. Any other entry is
      // compared with accessKey_'s value, when that is present and non-empty, using the raw field
      // only trimmed, with spaces and hyphens kept.
      const bool sixDigits = typed.size() == 6 && std::ranges::all_of(typed, [](char c) {
                               return c >= '0' && c <= '9';
                             });
      bool right = false;
      if (sixDigits) {
        right = constantTimeEquals(typed, pending.code);
      } else if (const auto key = accessKey_ ? accessKey_() : std::nullopt) {
        const auto trimmed = trimWhiteSpace(*typedText(form));
        right = !key->empty() && constantTimeEquals(trimmed, *key);
      }
      if (!right) {
        // Each wrong entry counts. At kMaxWrongCodes the request ends with access_denied, so the
        // six digits cannot be tried one after another.
        if (++pending.wrongCodes >= kMaxWrongCodes) return refuse();
        PendingRequest copy = pending;
        lock.unlock();
        return pageFor(copy, std::string(kWrongCodeProblem));
      }
    }
    // Allowed: the code goes back to the app.
    PendingRequest allowed = std::move(pending);
    pending_.erase(found);
    // The code is single-use and kept only as a hash, together with everything the token request
    // must match, for kCodeLifetime.
    const std::string code = randomToken(32);
    codes_[tokenHash(code)] = {allowed.clientId,
                               allowed.appName,
                               allowed.redirectURI,
                               allowed.redirectHost,
                               allowed.challenge,
                               allowed.resource,
                               now_() + kCodeLifetime,
                               false,
                               {}};
    lock.unlock();
    emit({OAuthEvent::Kind::pendingChanged, {}, {}});
    std::vector<std::pair<std::string, std::string>> values = {{"code", code}};
    if (allowed.state) values.emplace_back("state", *allowed.state);
    values.emplace_back("iss", allowed.issuer);
    return redirect(withQueryParameters(allowed.redirectURI, values));
  }

  static const std::string* typedText(const std::optional<FormFields>& form) {
    // The static empty string means the result is never null, even when the form or the field is
    // missing.
    static const std::string none;
    const auto* value = form ? field(*form, "code") : nullptr;
    return value ? value : &none;
  }

  // The answer is "pending" for a waiting request and "approved" once approve() was used. A
  // denied, unknown, expired or missing id gives "ended".
  HTTPResponse status(const HTTPRequest& request) {
    dropExpired();
    const auto params = parseForm(request.query.value_or(""));
    const auto* id = params ? field(*params, "request") : nullptr;
    std::string_view answer = "ended";
    if (id) {
      std::shared_lock lock(mutex_);
      if (const auto found = pending_.find(*id); found != pending_.end()) {
        answer = found->second.status == PendingRequest::Status::waiting    ? "pending"
                 : found->second.status == PendingRequest::Status::approved ? "approved"
                                                                            : "ended";
      }
    }
    return json(200, {{"status", answer}});
  }

  // --- tokens ----------------------------------------------------------------------------------

  struct Caller {
    std::string clientId;
    bool basic = false;
  };

  // Who is asking at the token or revocation endpoint; the error response when that client is
  // unknown or its secret is wrong.
  std::variant<Caller, HTTPResponse> authenticate(const HTTPRequest& request,
                                                  const FormFields& form) {
    Caller caller;
    std::optional<std::string> secret;
    // Basic credentials take precedence. With them, client_id and client_secret in the form are
    // ignored.
    if (const auto basic = basicCredentials(request)) {
      caller = {basic->first, true};
      secret = basic->second;
    } else if (const auto* id = field(form, "client_id")) {
      caller.clientId = *id;
      if (const auto* posted = field(form, "client_secret")) secret = *posted;
    }
    const auto unknown = [&] {
      return oauthError(
          401, "invalid_client", "Zulmo does not know this client. Register again.",
          caller.basic ? Headers{{"WWW-Authenticate", "Basic realm=\"Zulmo\""}} : Headers{});
    };
    if (caller.clientId.empty()) return unknown();
    std::shared_lock lock(mutex_);
    const auto found = clients_.find(caller.clientId);
    // A URL id not in clients_ is accepted with no secret check. The grant or code it names still
    // has to belong to that id.
    if (found == clients_.end()) {
      // A client_id document's client is public; it is known by its grant or its code.
      if (isURLClientId(caller.clientId)) return caller;
      return unknown();
    }
    const auto& client = found->second;
    // A secret is required only when the registration holds a hash. The hashes are compared in
    // constant time.
    if (client.secretHash &&
        (!secret || !constantTimeEquals(tokenHash(*secret), *client.secretHash))) {
      return unknown();
    }
    return caller;
  }

  static HTTPResponse tokenAnswer(const std::string& access, const std::string& refresh) {
    return json(200,
                {{"access_token", access},
                 {"token_type", "Bearer"},
                 {"expires_in", std::chrono::seconds(kAccessTokenLifetime).count()},
                 {"refresh_token", refresh}},
                {{"Pragma", "no-cache"}, {"Access-Control-Allow-Origin", "*"}});
  }

  static HTTPResponse invalidGrant(std::string_view why) {
    return oauthError(400, "invalid_grant", why);
  }

  // The plaintext tokens come back through the two out-parameters, while the session keeps only
  // their hashes. refreshUsed starts now, and the refresh lifetime counts from it.
  TokenSession newSession(const std::string& resource, std::string& access, std::string& refresh) {
    access = randomToken(32);
    refresh = randomToken(32);
    const TimePoint now = now_();
    TokenSession session;
    session.accessHash = tokenHash(access);
    session.accessExpires = now + kAccessTokenLifetime;
    session.refreshHash = tokenHash(refresh);
    session.refreshUsed = now;
    session.resource = resource;
    return session;
  }

  Task<HTTPResponse> token(const HTTPRequest& request, const Context& context) {
    const std::string body = request.body.value_or("");
    // Same size limit and parse as the other form endpoints. The caller is authenticated before
    // grant_type is even read.
    const auto form = body.size() <= kMaxFormBytes ? parseForm(body) : std::nullopt;
    if (!form) co_return oauthError(400, "invalid_request", "The request body is not a form.");
    auto authenticated = authenticate(request, *form);
    if (auto* refusal = std::get_if<HTTPResponse>(&authenticated)) co_return std::move(*refusal);
    const Caller caller = std::get<Caller>(authenticated);
    const auto* grantType = field(*form, "grant_type");
    if (grantType && *grantType == "authorization_code") {
      co_return co_await exchangeCode(*form, caller, context);
    }
    if (grantType && *grantType == "refresh_token") {
      co_return co_await refresh(*form, caller, context);
    }
    co_return oauthError(400, "unsupported_grant_type",
                         "grant_type must be authorization_code or refresh_token.");
  }

  // The checks run in order: the code exists and is unexpired, not already used, the client, the
  // redirect URI, the PKCE verifier, the resource. A failure after the replay check leaves the
  // code unused, so it can be retried until it expires.
  Task<HTTPResponse> exchangeCode(const FormFields& form, const Caller& caller,
                                  const Context& context) {
    const auto* code = field(form, "code");
    const auto* verifier = field(form, "code_verifier");
    const auto* redirectURI = field(form, "redirect_uri");
    if (!code) co_return oauthError(400, "invalid_request", "code is missing.");
    std::string access;
    std::string refreshToken;
    {
      std::unique_lock lock(mutex_);
      const auto found = codes_.find(tokenHash(*code));
      if (found == codes_.end() || now_() >= found->second.expires) {
        co_return invalidGrant("The authorization code is not valid.");
      }
      IssuedCode& issued = found->second;
      // Replaying a used code ends the session whose refresh hash the code recorded, deletes the
      // code and saves, and the client gets invalid_grant.
      if (issued.used) {
        // Used twice: whatever it gave is not to be trusted either.
        endSessionLocked(issued.refreshHash);
        codes_.erase(found);
        lock.unlock();
        emit({OAuthEvent::Kind::grantsChanged, {}, {}});
        (void)co_await persist();  // a failed write is reported by persist itself
        co_return invalidGrant("The authorization code was already used.");
      }
      if (issued.clientId != caller.clientId) {
        co_return invalidGrant("The authorization code was issued to another client.");
      }
      if (!redirectURI || *redirectURI != issued.redirectURI) {
        co_return invalidGrant("redirect_uri is not the one the code was issued for.");
      }
      if (!verifier || !verifyS256(*verifier, issued.challenge)) {
        co_return invalidGrant("The code_verifier does not match the code_challenge.");
      }
      // resource is optional at this step. When given, its canonical form must match the code's.
      if (const auto* resource = field(form, "resource");
          resource && canonicalResource(*resource) != issued.resource) {
        co_return oauthError(400, "invalid_target",
                             "The resource is not the one the code was issued for.");
      }
      // The code is marked used and linked to the new session's refresh hash, all under the same
      // lock as the checks.
      issued.used = true;
      TokenSession session = newSession(issued.resource, access, refreshToken);
      issued.refreshHash = session.refreshHash;
      addSessionLocked(issued, std::move(session));
      rebuildIndex();
    }
    (void)context;
    emit({OAuthEvent::Kind::grantsChanged, {}, {}});
    (void)co_await persist();  // reported by persist; the grant holds in memory
    co_return tokenAnswer(access, refreshToken);
  }

  // One grant per app: the client's own, else a grant of the same name returning to the same
  // host (the app registered again), else a new one under a name no other grant has.
  void addSessionLocked(const IssuedCode& issued, TokenSession session) {
    const TimePoint now = now_();
    auto found = grants_.find(issued.clientId);
    if (found == grants_.end()) {
      const auto same = std::ranges::find_if(grants_, [&](const auto& g) {
        return g.second->grant.app == issued.appName &&
               g.second->grant.redirectHost == issued.redirectHost;
      });
      if (same != grants_.end()) grants_.erase(same);
      std::string name = issued.appName;
      for (int n = 2; std::ranges::any_of(
               grants_,
               [&](const auto& g) { return equalsIgnoringCase(g.second->grant.app, name); });
           ++n) {
        name = issued.appName + " (" + std::to_string(n) + ")";
      }
      Grant grant;
      grant.app = name;
      grant.clientId = issued.clientId;
      grant.redirectHost = issued.redirectHost;
      grant.created = now;
      grant.lastUsed = now;
      addGrant(std::move(grant));
      found = grants_.find(issued.clientId);
    }
    auto& grant = found->second->grant;
    // Every new session refreshes lastUsed and the redirect host on the grant.
    grant.lastUsed = now;
    grant.redirectHost = issued.redirectHost;
    grant.sessions.push_back(std::move(session));
    // Past maxSessionsPerGrant, the session whose refresh token was used longest ago is dropped.
    if (grant.sessions.size() > limits_.maxSessionsPerGrant) {
      const auto oldest = std::ranges::min_element(grant.sessions, {}, &TokenSession::refreshUsed);
      grant.sessions.erase(oldest);
    }
  }

  // Ends the session whose current refresh token has this hash; the grant goes with its last
  // session.
  void endSessionLocked(const std::string& refreshHash) {
    // Only the first matching session is ended. After erasing the grant the function returns at
    // once, so the invalidated iterator is never advanced.
    for (auto it = grants_.begin(); it != grants_.end(); ++it) {
      auto& sessions = it->second->grant.sessions;
      const auto erased = std::erase_if(
          sessions, [&](const TokenSession& s) { return s.refreshHash == refreshHash; });
      if (erased > 0) {
        if (sessions.empty()) grants_.erase(it);
        rebuildIndex();
        return;
      }
    }
  }

  // The hash is looked for both as a session's current refresh token and in each session's list of
  // replaced ones, across every grant.
  Task<HTTPResponse> refresh(const FormFields& form, const Caller& caller, const Context& context) {
    const auto* presented = field(form, "refresh_token");
    if (!presented) co_return oauthError(400, "invalid_request", "refresh_token is missing.");
    const std::string hash = tokenHash(*presented);
    std::string access;
    std::string refreshToken;
    bool ended = false;
    {
      std::unique_lock lock(mutex_);
      const TimePoint now = now_();
      GrantEntry* owner = nullptr;
      TokenSession* current = nullptr;
      for (auto& [clientId, entry] : grants_) {
        for (auto& session : entry->grant.sessions) {
          if (session.refreshHash == hash) {
            owner = entry.get();
            current = &session;
          } else if (std::ranges::find(session.rotated, hash) != session.rotated.end()) {
            owner = entry.get();
          }
        }
        if (owner) break;
      }
      // A match only among replaced tokens erases the whole grant. The error goes out after the
      // save, so the ended grant is written first.
      if (owner && !current) {
        // A replaced token came back: someone else holds a copy. The grant ends.
        grants_.erase(owner->grant.clientId);
        ended = true;
      } else if (current) {
        auto& grant = owner->grant;
        // A refresh for the wrong client leaves the token valid for its owner.
        if (grant.clientId != caller.clientId) {
          co_return invalidGrant("The refresh token was issued to another client.");
        }
        // The lifetime counts from the last refresh, so a token refreshed regularly stays valid.
        if (now - current->refreshUsed >= kRefreshTokenLifetime) {
          co_return invalidGrant("The refresh token has expired.");
        }
        if (const auto* resource = field(form, "resource");
            resource && canonicalResource(*resource) != current->resource) {
          co_return oauthError(400, "invalid_target",
                               "The resource is not the one the grant is for.");
        }
        // Rotation gives the session new access and refresh tokens. The old refresh hash joins the
        // replaced list, which is capped at kMaxRotatedPerSession by dropping the oldest.
        // rebuildIndex then drops the old access token's hash from the index.
        TokenSession next = newSession(current->resource, access, refreshToken);
        next.rotated = std::move(current->rotated);
        next.rotated.push_back(current->refreshHash);
        if (next.rotated.size() > GrantStore::kMaxRotatedPerSession) {
          next.rotated.erase(next.rotated.begin());
        }
        *current = std::move(next);
        grant.lastUsed = now;
      }
      // No match anywhere, or an expired match, gives invalid_grant and leaves the state
      // unchanged.
      if (access.empty() && !ended) co_return invalidGrant("The refresh token is not valid.");
      rebuildIndex();
    }
    (void)context;
    emit({OAuthEvent::Kind::grantsChanged, {}, {}});
    (void)co_await persist();  // reported by persist
    if (ended)
      co_return invalidGrant("The refresh token was already used; the app must connect again.");
    co_return tokenAnswer(access, refreshToken);
  }

  Task<HTTPResponse> revoke(const HTTPRequest& request) {
    const std::string body = request.body.value_or("");
    const auto form = body.size() <= kMaxFormBytes ? parseForm(body) : std::nullopt;
    if (!form) co_return oauthError(400, "invalid_request", "The request body is not a form.");
    auto authenticated = authenticate(request, *form);
    if (auto* refusal = std::get_if<HTTPResponse>(&authenticated)) co_return std::move(*refusal);
    const Caller caller = std::get<Caller>(authenticated);
    const auto* presented = field(*form, "token");
    if (!presented) co_return oauthError(400, "invalid_request", "token is missing.");
    const std::string hash = tokenHash(*presented);
    bool changed = false;
    {
      std::unique_lock lock(mutex_);
      // Only the caller's own grant is searched. A matching access or refresh hash removes the
      // whole session, and its last session takes the grant with it.
      const auto found = grants_.find(caller.clientId);
      if (found != grants_.end()) {
        auto& sessions = found->second->grant.sessions;
        changed = std::erase_if(sessions, [&](const TokenSession& s) {
                    return s.accessHash == hash || s.refreshHash == hash;
                  }) > 0;
        if (changed && sessions.empty()) grants_.erase(found);
        if (changed) rebuildIndex();
      }
    }
    if (changed) {
      emit({OAuthEvent::Kind::grantsChanged, {}, {}});
      (void)co_await persist();  // reported by persist
    }
    // RFC 7009: an unknown token is no error.
    co_return HTTPResponse::content(
        200, "application/json", "{}",
        {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}});
  }

  // Set once at construction, so they can be read without mutex_.
  const std::shared_ptr<GrantStore> store_;
  const TokenFunction accessKey_;
  const std::shared_ptr<ClientMetadataFetcher> fetcher_;
  const OAuthLimits limits_;
  const NowFunction now_;

  // Every handler takes this lock for its reads and writes and releases it before emitting or
  // saving.
  mutable std::shared_mutex mutex_;  // guards everything below
  std::map<std::string, RegisteredClient> clients_;
  std::map<std::string, std::unique_ptr<GrantEntry>> grants_;  // by client id
  std::unordered_map<std::string, AccessEntry> accessIndex_;   // by access token hash
  std::map<std::string, PendingRequest> pending_;              // by request id
  std::unordered_map<std::string, IssuedCode> codes_;          // by code hash
  std::map<std::string, KnownDocument> documents_;             // by client id URL
  std::map<std::string, std::deque<TimePoint>> rates_;         // by client address
  // Rises with each snapshot and is passed to save together with it.
  std::uint64_t generation_ = 0;

  // Kept separate from mutex_, so observers can be added while mutex_ is held elsewhere.
  std::mutex observersMutex_;
  std::vector<std::function<void(const OAuthEvent&)>> observers_;
};

OAuthServer::OAuthServer(std::shared_ptr<GrantStore> store, TokenFunction accessKey,
                         std::shared_ptr<ClientMetadataFetcher> fetcher, OAuthLimits limits,
                         NowFunction now)
    : impl_(std::make_shared<Impl>(std::move(store), std::move(accessKey), std::move(fetcher),
                                   limits, std::move(now))) {}

OAuthServer::~OAuthServer() = default;

bool OAuthServer::handles(std::string_view path) const {
  // Everything under "/oauth/" is claimed, so unknown paths there reach handle() and get its JSON
  // 404.
  return path == kResourceMetadataPath || path == kResourceMetadataMCPPath ||
         path == kServerMetadataPath || path == kOpenIDPath || path.starts_with(kOAuthPrefix);
}

Task<HTTPResponse> OAuthServer::handle(HTTPRequest request) {
  return impl_->handle(std::move(request));
}

std::optional<std::string> OAuthServer::appForToken(std::string_view token,
                                                    std::string_view resource) const {
  return impl_->appForToken(token, resource);
}

std::vector<PendingApproval> OAuthServer::pending() const { return impl_->pending(); }

std::optional<std::chrono::milliseconds> OAuthServer::untilNextExpiry() const {
  return impl_->untilNextExpiry();
}

std::vector<ConnectedApp> OAuthServer::connectedApps() const { return impl_->connectedApps(); }

// Approving does not send the code. The app's page still has to post its form, and answerPage then
// skips the code check.
bool OAuthServer::approve(std::string_view id) { return impl_->answer(id, true); }

bool OAuthServer::deny(std::string_view id) { return impl_->answer(id, false); }

Task<std::error_code> OAuthServer::disconnect(std::string name) {
  return impl_->disconnect(std::move(name));
}

std::error_code OAuthServer::disconnectNow(const std::string& name) {
  return impl_->disconnectNow(name);
}

void OAuthServer::observe(std::function<void(const OAuthEvent&)> observer) {
  impl_->observe(std::move(observer));
}

void OAuthServer::flush() { impl_->flush(); }

}  // namespace zulmo
