/*
 * Drives OAuthServer end to end over in-memory HTTP requests. The Harness builds a server on a
 * temporary grants.json, with a clock the test moves and a fake fetcher for client id documents.
 * Its helpers chain register, open the authorize page, answer with the shown code, exchange the
 * code and refresh. The tests check discovery, approval on the page or on this computer, token
 * lifetimes, refusals, caching of client documents and registration limits. They also cover
 * restarts, one grant per app, revocation and failed writes. The last tests check GrantStore's
 * file handling and MCPService accepting grant tokens as bearers.
 */
#include "mcpkit/oauth/oauth_server.h"

#include <sys/stat.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/oauth/authorize_page.h"
#include "mcpkit/oauth/grant_store.h"
#include "mcpkit/oauth/oauth_checks.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/server/http_request_parser.h"
#include "mcpkit/server/mcp_service.h"
#include "tests/support/async.h"
#include "tests/support/fake_provider.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::runTask;
using Fields = std::map<std::string, std::string>;

// The key every harness server and the service accept; typed in place of the approval code, it
// approves a request.
constexpr const char* kKey = "k3y-0123456789abcdef0123456789abcdef";
// Every call sends this Host, and the server derives issuer and resource from it: kResource is
// that origin plus /mcp.
constexpr const char* kHost = "127.0.0.1:4590";
constexpr const char* kResource = "http://127.0.0.1:4590/mcp";
constexpr const char* kRedirect = "http://127.0.0.1:5555/callback";
// A client_id that is an https URL, resolved through the fake fetcher instead of a registration.
constexpr const char* kDocumentURL = "https://app.example.org/oauth/client.json";

// Answers from the answers map and counts every fetch, so a test can tell a fresh fetch from a
// cache hit. An unknown URL gets a connection error string instead of a document.
class FakeFetcher : public ClientMetadataFetcher {
 public:
  std::map<std::string, std::variant<FetchedDocument, std::string>> answers;
  int calls = 0;
  Task<std::variant<FetchedDocument, std::string>> fetch(std::string url) override {
    ++calls;
    const auto found = answers.find(url);
    if (found == answers.end()) co_return std::string("Cannot connect.");
    co_return found->second;
  }
};

// Finds a response header by name ignoring case, or nullptr when there is none.
const std::string* header(const HTTPResponse& response, std::string_view name) {
  for (const auto& [n, v] : response.headers) {
    if (equalsIgnoringCase(n, name)) return &v;
  }
  return nullptr;
}

// A missing or unparseable body becomes a null JSON value, so lookups on it just fail the
// expectations.
nlohmann::json bodyJSON(const HTTPResponse& response) {
  return parseJSON(response.body.value_or("")).value_or(nlohmann::json());
}

// The query of a redirect's Location.
Fields redirectParams(const HTTPResponse& response) {
  // No Location, no query, or a query parseForm refuses all give an empty map, so a missing code
  // or error reads as an empty string.
  const auto* location = header(response, "Location");
  if (!location) return {};
  const auto mark = location->find('?');
  if (mark == std::string::npos) return {};
  const auto form = parseForm(location->substr(mark + 1));
  return form ? Fields(form->begin(), form->end()) : Fields{};
}

// One app's way through: its registration, PKCE pair and state.
struct Flow {
  // Filled from the registration answer; empty if registration failed.
  std::string clientId;
  // 50 characters of v is a valid PKCE verifier; the authorize request sends its S256 challenge.
  std::string verifier = std::string(50, 'v');
  std::string redirect = kRedirect;
  std::string state = "st-1";
};

// A server on a temporary grants.json, a clock the test moves, a fake client-document fetcher.
class Harness {
 public:
  test::TempDir dir;
  // The server reads time only through the lambda given in make, so adding to clock moves expiry,
  // rate limits and cache lifetimes without waiting.
  TimePoint clock = *parseISO8601("2026-03-01T10:00:00Z");
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  // Replaced by make() to stand for a new process; dir, clock, fetcher and events stay shared
  // across the swap.
  std::shared_ptr<OAuthServer> server;
  std::vector<OAuthEvent> events;

  Harness() { server = make(); }

  std::shared_ptr<OAuthServer> make() {
    // Each server gets a new GrantStore on the same grants.json, so a second make() reads what the
    // first saved. The lambdas capture this, so the Harness must outlive the server.
    auto made = std::make_shared<OAuthServer>(
        std::make_shared<GrantStore>(dir / "grants.json"),
        []() -> std::optional<std::string> { return kKey; }, fetcher, OAuthLimits{},
        [this] { return clock; });
    // Every OAuthEvent the server emits is appended to events for tests to search.
    made->observe([this](const OAuthEvent& event) { events.push_back(event); });
    return made;
  }

  HTTPResponse call(std::string method, std::string_view target, std::string body = "",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    HTTPRequest request;
    request.method = std::move(method);
    // Splits the target into path and query on the request.
    splitRequestTarget(target, request);
    // Host is set before the caller's headers, so a test can override it, as the misdirected-Host
    // check does.
    request.headers.set("Host", kHost);
    for (auto& [name, value] : headers) request.headers.set(name, value);
    // An empty string leaves the body unset rather than sending an empty body.
    if (!body.empty()) request.body = std::move(body);
    return runTask(server->handle(std::move(request)));
  }

  HTTPResponse registerClient(nlohmann::json metadata) {
    return call("POST", "/oauth/register", metadata.dump(), {{"Content-Type", "application/json"}});
  }

  // Registers a public client (auth method none) with the flow's redirect URI. A failed
  // registration fails the expectation and leaves clientId empty.
  Flow registered(std::string name = "Test App") {
    Flow flow;
    const auto answer = registerClient({{"client_name", name},
                                        {"redirect_uris", {flow.redirect}},
                                        {"token_endpoint_auth_method", "none"}});
    EXPECT_EQ(answer.status, 201) << answer.body.value_or("");
    flow.clientId = bodyJSON(answer).value("client_id", "");
    return flow;
  }

  std::string authorizeTarget(const Flow& flow, const Fields& changes = {}) {
    Fields params = {{"response_type", "code"},
                     {"client_id", flow.clientId},
                     {"redirect_uri", flow.redirect},
                     {"code_challenge", s256Challenge(flow.verifier)},
                     {"code_challenge_method", "S256"},
                     {"state", flow.state},
                     {"resource", kResource}};
    for (const auto& [name, value] : changes) {
      if (value == "<none>") {
        params.erase(name);
      } else {
        params[name] = value;
      }
    }
    std::string target = "/oauth/authorize";
    // The first parameter follows ?, every later one &.
    char separator = '?';
    for (const auto& [name, value] : params) {
      target += separator + percentEncode(name) + "=" + percentEncode(value);
      separator = '&';
    }
    return target;
  }

  // Opens the page; the request's id and code as this computer shows them.
  std::optional<PendingApproval> open(const Flow& flow, const Fields& changes = {}) {
    // Any status but 200 means the request was refused before an approval was created.
    const auto page = call("GET", authorizeTarget(flow, changes));
    if (page.status != 200) return std::nullopt;
    const auto waiting = server->pending();
    // The newest pending approval is taken to be the one this call opened.
    return waiting.empty() ? std::nullopt : std::optional(waiting.back());
  }

  // Posts the authorize form as the page would: request id, typed code and decision, which
  // defaults to allow.
  HTTPResponse answer(const std::string& id, std::string code, std::string decision = "allow") {
    return call(
        "POST", "/oauth/authorize",
        "request=" + percentEncode(id) + "&code=" + percentEncode(code) + "&decision=" + decision,
        {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  // The authorization code, after the right code was typed.
  std::string authorize(const Flow& flow) {
    // Opens the page and answers with the code the server generated, then expects a 303 back to
    // the app carrying the authorization code.
    const auto pending = open(flow);
    EXPECT_TRUE(pending);
    if (!pending) return {};
    const auto done = answer(pending->id, pending->code);
    EXPECT_EQ(done.status, 303);
    return redirectParams(done)["code"];
  }

  // Form-encodes the fields in map order with no client secret or Basic header, so only public
  // clients get past client authentication this way.
  HTTPResponse token(const Fields& form) {
    std::string body;
    for (const auto& [name, value] : form) {
      if (!body.empty()) body += '&';
      body += percentEncode(name) + "=" + percentEncode(value);
    }
    return call("POST", "/oauth/token", body,
                {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  // Defaults to a correct exchange for the flow. changes replace or add fields; unlike
  // authorizeTarget, none can be removed.
  HTTPResponse exchange(const Flow& flow, const std::string& code, Fields changes = {}) {
    Fields form = {{"grant_type", "authorization_code"},
                   {"code", code},
                   {"client_id", flow.clientId},
                   {"redirect_uri", flow.redirect},
                   {"code_verifier", flow.verifier}};
    for (auto& [name, value] : changes) form[name] = value;
    return token(form);
  }

  HTTPResponse refresh(const Flow& flow, const std::string& refreshToken) {
    return token({{"grant_type", "refresh_token"},
                  {"refresh_token", refreshToken},
                  {"client_id", flow.clientId}});
  }

  // Registration, approval and tokens: {access_token, refresh_token}.
  std::pair<std::string, std::string> connect(const Flow& flow) {
    // Runs the whole flow through open, approve and exchange; on failure the pair holds empty
    // strings.
    const auto answer = exchange(flow, authorize(flow));
    EXPECT_EQ(answer.status, 200) << answer.body.value_or("");
    const auto json = bodyJSON(answer);
    return {json.value("access_token", ""), json.value("refresh_token", "")};
  }

  // Asks the server which app owns a bearer token for resource, or nothing when the token is not
  // valid there.
  std::optional<std::string> appFor(const std::string& access,
                                    std::string_view resource = kResource) {
    return server->appForToken(access, resource);
  }
};

TEST(OAuthServerTest, DiscoveryDocumentsFollowTheAddressTheRequestCameTo) {
  Harness h;
  // The resource document is served at the well-known path with /mcp appended and at the bare
  // path, and both name the /mcp resource.
  const auto local = h.call("GET", "/.well-known/oauth-protected-resource/mcp");
  ASSERT_EQ(local.status, 200);
  EXPECT_EQ(bodyJSON(local)["resource"], kResource);
  EXPECT_EQ(bodyJSON(local)["authorization_servers"][0], "http://127.0.0.1:4590");
  EXPECT_EQ(bodyJSON(h.call("GET", "/.well-known/oauth-protected-resource"))["resource"],
            kResource);

  // A relayed request carries publicOrigin and no Host, and the issuer and endpoints follow
  // publicOrigin instead of loopback.
  HTTPRequest relayed;
  relayed.method = "GET";
  relayed.path = "/.well-known/oauth-authorization-server";
  relayed.publicOrigin = "https://quiet-fox.example.org";
  const auto server = runTask(h.server->handle(relayed));
  EXPECT_EQ(bodyJSON(server)["issuer"], "https://quiet-fox.example.org");
  EXPECT_EQ(bodyJSON(server)["token_endpoint"], "https://quiet-fox.example.org/oauth/token");
  // The OpenID configuration path serves the same authorization-server document, here for the
  // loopback Host.
  EXPECT_EQ(bodyJSON(h.call("GET", "/.well-known/openid-configuration"))["issuer"],
            "http://127.0.0.1:4590");

  // A Host that is not this computer's loopback is refused, as on /mcp.
  const auto misdirected =
      h.call("GET", "/.well-known/oauth-authorization-server", "", {{"Host", "evil.example:4590"}});
  EXPECT_EQ(misdirected.status, 421);
  // Discovery documents answer GET only, so POST gets 405.
  EXPECT_EQ(h.call("POST", "/.well-known/oauth-authorization-server").status, 405);
  // handles tells callers which paths go to the OAuth server: /oauth/ endpoints and its own
  // well-known documents, not /mcp or other well-known paths.
  EXPECT_TRUE(h.server->handles("/oauth/token"));
  EXPECT_FALSE(h.server->handles("/mcp"));
  EXPECT_FALSE(h.server->handles("/.well-known/other"));
}

TEST(OAuthServerTest, TheRightCodeConnectsAndTheTokenNamesTheApp) {
  Harness h;
  auto flow = h.registered("Claude");
  const auto pending = h.open(flow);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->appName, "Claude");
  EXPECT_EQ(pending->redirectHost, "127.0.0.1:5555");
  // The code shown on this computer is six digits split by a space, as in 123 456.
  ASSERT_EQ(pending->code.size(), 7u);
  EXPECT_EQ(pending->code[3], ' ');
  ASSERT_FALSE(h.events.empty());
  // Opening the page emits an approvalRequested event carrying the same approval id.
  EXPECT_TRUE(std::ranges::any_of(h.events, [&](const OAuthEvent& e) {
    return e.kind == OAuthEvent::Kind::approvalRequested && e.approval.id == pending->id;
  }));

  // The space in the typed code is ignored.
  const auto done = h.answer(pending->id, pending->code);  // typed with its space
  ASSERT_EQ(done.status, 303);
  auto params = redirectParams(done);
  EXPECT_EQ(params["state"], "st-1");
  // iss tells the app which issuer answered; it is the loopback origin from Host.
  EXPECT_EQ(params["iss"], "http://127.0.0.1:4590");
  ASSERT_FALSE(params["code"].empty());
  EXPECT_TRUE(header(done, "Location")->starts_with(kRedirect));
  // Finishing the approval removes it from the pending list.
  EXPECT_TRUE(h.server->pending().empty());

  const auto answer = h.exchange(flow, params["code"]);
  ASSERT_EQ(answer.status, 200) << answer.body.value_or("");
  const auto json = bodyJSON(answer);
  EXPECT_EQ(json["token_type"], "Bearer");
  // expires_in of 3600 seconds is the lifetime the 61-minute step below passes.
  EXPECT_EQ(json["expires_in"], 3600);
  EXPECT_EQ(*header(answer, "Cache-Control"), "no-store");
  // The access token resolves to the client_name given at registration.
  EXPECT_EQ(h.appFor(json["access_token"]), "Claude");
  ASSERT_EQ(h.server->connectedApps().size(), 1u);
  EXPECT_EQ(h.server->connectedApps()[0].name, "Claude");

  // Only hashes reach the file.
  const auto file = test::readText(h.dir / "grants.json");
  EXPECT_EQ(file.find(json["access_token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(file.find(json["refresh_token"].get<std::string>()), std::string::npos);
  // The file holds tokenHash of the access token in place of the token itself.
  EXPECT_NE(file.find(tokenHash(json["access_token"].get<std::string>())), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((h.dir / "grants.json").c_str(), &info), 0);
  // grants.json is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An hour later the access token is over; the refresh token gives a new pair.
  h.clock += std::chrono::minutes(61);
  // 61 minutes exceeds the 3600-second lifetime, so the old access token no longer names an app.
  EXPECT_FALSE(h.appFor(json["access_token"]));
  const auto renewed = h.refresh(flow, json["refresh_token"]);
  ASSERT_EQ(renewed.status, 200);
  // The refreshed access token names the same app.
  EXPECT_EQ(h.appFor(bodyJSON(renewed)["access_token"]), "Claude");
}

TEST(OAuthServerTest, AllowOnThisComputerFinishesTheOpenPage) {
  Harness h;
  auto flow = h.registered();
  const auto pending = h.open(flow);
  ASSERT_TRUE(pending);
  // The page polls this path; its status goes from pending to approved to ended.
  const auto statusTarget = "/oauth/authorize/status?request=" + percentEncode(pending->id);
  EXPECT_EQ(bodyJSON(h.call("GET", statusTarget))["status"], "pending");
  // Approving here needs no code, and the page's next post with an empty code then finishes the
  // request.
  EXPECT_TRUE(h.server->approve(pending->id));
  EXPECT_EQ(bodyJSON(h.call("GET", statusTarget))["status"], "approved");
  // The page's script posts the form with nothing typed.
  const auto done = h.answer(pending->id, "");
  ASSERT_EQ(done.status, 303);
  EXPECT_EQ(h.exchange(flow, redirectParams(done)["code"]).status, 200);
  EXPECT_EQ(bodyJSON(h.call("GET", statusTarget))["status"], "ended");
}

TEST(OAuthServerTest, TheAccessKeyStandsInForTheCode) {
  Harness h;
  auto flow = h.registered();
  const auto pending = h.open(flow);
  ASSERT_TRUE(pending);
  // Surrounding spaces are trimmed, and the access key counts where the six-digit code would be
  // typed.
  const auto done = h.answer(pending->id, std::string(" ") + kKey + " ");
  ASSERT_EQ(done.status, 303);
  EXPECT_FALSE(redirectParams(done)["code"].empty());
}

TEST(OAuthServerTest, ClientSecretsAreChecked) {
  Harness h;
  // Leaving out token_endpoint_auth_method makes a confidential client with client_secret_basic
  // and a secret.
  const auto registration =
      h.registerClient({{"client_name", "Web App"}, {"redirect_uris", {"https://web.example/cb"}}});
  ASSERT_EQ(registration.status, 201);
  const auto json = bodyJSON(registration);
  EXPECT_EQ(json["token_endpoint_auth_method"], "client_secret_basic");
  Flow flow;
  flow.clientId = json["client_id"];
  flow.redirect = "https://web.example/cb";
  const auto code = h.authorize(flow);
  // A wrong secret in the form gets 401.
  EXPECT_EQ(h.exchange(flow, code, {{"client_secret", "wrong"}}).status, 401);
  // Basic credentials are base64 of client_id:secret. The body below carries no client_id, so the
  // server must take it from the header.
  const std::string basic =
      base64Encode(flow.clientId + ":" + json["client_secret"].get<std::string>());
  const auto answer = h.call("POST", "/oauth/token",
                             "grant_type=authorization_code&code=" + percentEncode(code) +
                                 "&redirect_uri=" + percentEncode(flow.redirect) +
                                 "&code_verifier=" + flow.verifier,
                             {{"Authorization", "Basic " + basic}});
  EXPECT_EQ(answer.status, 200) << answer.body.value_or("");
}

// Every way a connection is refused, each on a fresh server.
TEST(OAuthServerTest, Refusals) {
  // Each case returns a string compared with expected, so one loop reports every refusal by name.
  struct Case {
    const char* name;
    // Gives what the server answered where it refused: an OAuth error code, "page:<status>" for a
    // page that could not return to the app, or "token" when a token was refused.
    std::function<std::string(Harness&)> run;
    const char* expected;
  };
  // Registers a client and opens the page with changes. Returns the error carried back by a 303 to
  // the app, or page:<status> when the server shows the problem itself. Problems with client_id or
  // redirect_uri stay on the page, since there is no checked place to send the app; the rest go
  // back to the redirect URI.
  const auto openError = [](Harness& h, const Fields& changes) -> std::string {
    auto flow = h.registered();
    const auto page = h.call("GET", h.authorizeTarget(flow, changes));
    if (page.status == 303) return redirectParams(page)["error"];
    return "page:" + std::to_string(page.status);
  };
  // Status and OAuth error code together, as in "400 invalid_grant".
  const auto tokenError = [](const HTTPResponse& response) {
    return std::to_string(response.status) + " " + bodyJSON(response).value("error", "");
  };
  const std::vector<Case> cases = {
      {"five wrong codes",
       [](Harness& h) {
         auto flow = h.registered();
         const auto pending = h.open(flow);
         // Picks a wrong code that cannot equal the shown one: if the code is 000 000, 111111 is
         // typed instead.
         const std::string wrong = pending->code == "000 000" ? "111111" : "000000";
         // The first four wrong answers show the page again with the wrong-code message; the fifth
         // ends the request and redirects with access_denied.
         for (int i = 0; i < 4; ++i) {
           const auto page = h.answer(pending->id, wrong);
           if (page.status != 200 || page.body->find(kWrongCodeProblem) == std::string::npos) {
             return std::string("no retry");
           }
         }
         const auto last = h.answer(pending->id, wrong);
         // Ended: the right code no longer helps.
         if (h.answer(pending->id, pending->code).status != 400) return std::string("still open");
         return redirectParams(last)["error"];
       },
       "access_denied"},
      {"expired request",
       [](Harness& h) {
         auto flow = h.registered();
         const auto pending = h.open(flow);
         // Ten minutes on, the request has expired: it leaves the pending list and can be approved
         // neither here nor on the page.
         h.clock += std::chrono::minutes(10);
         if (!h.server->pending().empty()) return std::string("still listed");
         if (h.server->approve(pending->id)) return std::string("approved");
         return "page:" + std::to_string(h.answer(pending->id, pending->code).status);
       },
       "page:400"},
      {"Don't Allow on the page",
       [](Harness& h) {
         auto flow = h.registered();
         const auto pending = h.open(flow);
         return redirectParams(h.answer(pending->id, "", "deny"))["error"];
       },
       "access_denied"},
      {"Don't Allow on this computer",
       [](Harness& h) {
         auto flow = h.registered();
         const auto pending = h.open(flow);
         // Denying here makes the page's next post redirect with access_denied, even with the
         // right code.
         h.server->deny(pending->id);
         return redirectParams(h.answer(pending->id, pending->code))["error"];
       },
       "access_denied"},
      {"redirect URI not registered",
       [&](Harness& h) {
         return openError(h, {{"redirect_uri", "https://evil.example/cb"}});
       },
       "page:400"},
      {"unknown client",
       [&](Harness& h) {
         return openError(h, {{"client_id", "nobody"}});
       },
       "page:400"},
      {"PKCE missing",
       [&](Harness& h) {
         return openError(h, {{"code_challenge", "<none>"}, {"code_challenge_method", "<none>"}});
       },
       "invalid_request"},
      {"PKCE plain",
       [&](Harness& h) {
         return openError(h, {{"code_challenge_method", "plain"}});
       },
       "invalid_request"},
      {"PKCE method left out (plain by default)",
       [&](Harness& h) {
         // Without code_challenge_method the challenge counts as plain, which is refused like an
         // explicit plain.
         return openError(h, {{"code_challenge_method", "<none>"}});
       },
       "invalid_request"},
      {"response type other than code",
       [&](Harness& h) {
         return openError(h, {{"response_type", "token"}});
       },
       "unsupported_response_type"},
      {"resource of another server",
       [&](Harness& h) {
         // resource must equal this server's canonical resource.
         return openError(h, {{"resource", "https://other.example/mcp"}});
       },
       "invalid_target"},
      {"wrong code verifier",
       [&](Harness& h) {
         auto flow = h.registered();
         return tokenError(
             h.exchange(flow, h.authorize(flow), {{"code_verifier", std::string(50, 'w')}}));
       },
       "400 invalid_grant"},
      {"code for another redirect URI",
       [&](Harness& h) {
         auto flow = h.registered();
         return tokenError(
             h.exchange(flow, h.authorize(flow), {{"redirect_uri", "http://127.0.0.1:1/x"}}));
       },
       "400 invalid_grant"},
      {"code after a minute",
       [&](Harness& h) {
         auto flow = h.registered();
         const auto code = h.authorize(flow);
         // 61 seconds is past the authorization code's lifetime, so the exchange fails.
         h.clock += std::chrono::seconds(61);
         return tokenError(h.exchange(flow, code));
       },
       "400 invalid_grant"},
      {"reused code (and what it gave ends)",
       [&](Harness& h) {
         auto flow = h.registered();
         const auto code = h.authorize(flow);
         const auto first = bodyJSON(h.exchange(flow, code));
         const auto second = tokenError(h.exchange(flow, code));
         // Using a code twice also revokes the tokens its first exchange gave.
         if (h.appFor(first.value("access_token", ""))) return std::string("first still valid");
         return second;
       },
       "400 invalid_grant"},
      {"code of another client",
       [&](Harness& h) {
         auto flow = h.registered();
         auto other = h.registered("Other");
         // The code was issued to flow but is exchanged under other's client_id.
         return tokenError(h.exchange(other, h.authorize(flow)));
       },
       "400 invalid_grant"},
      {"token request from an unknown client",
       [&](Harness& h) {
         auto flow = h.registered();
         const auto code = h.authorize(flow);
         // An unknown client_id is a client error, 401 invalid_client, not a grant error.
         flow.clientId = "forgotten";
         return tokenError(h.exchange(flow, code));
       },
       "401 invalid_client"},
      {"reused rotated refresh token ends the grant",
       [&](Harness& h) {
         auto flow = h.registered();
         const auto [access, refresh] = h.connect(flow);
         const auto rotated = bodyJSON(h.refresh(flow, refresh));
         // Presenting the already-rotated refresh token ends the whole grant. The new access and
         // refresh tokens stop working, and the app leaves connectedApps.
         const auto reuse = tokenError(h.refresh(flow, refresh));
         if (h.appFor(rotated.value("access_token", ""))) return std::string("grant kept");
         if (h.refresh(flow, rotated.value("refresh_token", "")).status != 400) {
           return std::string("new refresh token kept");
         }
         if (!h.server->connectedApps().empty()) return std::string("still listed");
         return reuse;
       },
       "400 invalid_grant"},
      {"refresh token unused for 30 days",
       [&](Harness& h) {
         auto flow = h.registered();
         const auto [access, refresh] = h.connect(flow);
         // Thirty days without use ends the refresh token.
         h.clock += std::chrono::hours(24 * 30);
         return tokenError(h.refresh(flow, refresh));
       },
       "400 invalid_grant"},
      {"token after Disconnect",
       [&](Harness& h) {
         auto flow = h.registered("Grok");
         const auto [access, refresh] = h.connect(flow);
         // disconnect matches the app name ignoring case and returns an empty error_code on
         // success.
         if (runTask(h.server->disconnect("grok"))) return std::string("disconnect failed");
         if (h.appFor(access)) return std::string("access token still valid");
         return tokenError(h.refresh(flow, refresh));
       },
       "400 invalid_grant"},
      {"token of another resource",
       [&](Harness& h) {
         auto flow = h.registered();
         const auto [access, refresh] = h.connect(flow);
         if (!h.appFor(access)) return std::string("not valid here");
         // The token is bound to kResource, and a /mcp resource on another origin does not accept
         // it.
         return std::string(h.appFor(access, "https://quiet-fox.example.org/mcp") ? "valid there"
                                                                                  : "refused");
       },
       "refused"},
      {"client id document that redirects",
       [&](Harness& h) {
         // A redirect answer to the document fetch is refused, not followed.
         h.fetcher->answers[kDocumentURL] = FetchedDocument{302, "", std::nullopt};
         Flow flow;
         flow.clientId = kDocumentURL;
         return "page:" + std::to_string(h.call("GET", h.authorizeTarget(flow)).status);
       },
       "page:400"},
      {"client id document too big",
       [&](Harness& h) {
         // A fetch that reports an error, such as an oversized document, makes the authorize page
         // 400.
         h.fetcher->answers[kDocumentURL] = std::string("The document is too large.");
         Flow flow;
         flow.clientId = kDocumentURL;
         return "page:" + std::to_string(h.call("GET", h.authorizeTarget(flow)).status);
       },
       "page:400"},
      {"client id document naming another client",
       [&](Harness& h) {
         // The document's client_id must equal the URL it was fetched from.
         h.fetcher->answers[kDocumentURL] =
             FetchedDocument{200,
                             nlohmann::json{{"client_id", "https://other.example/doc.json"},
                                            {"redirect_uris", {kRedirect}}}
                                 .dump(),
                             std::nullopt};
         Flow flow;
         flow.clientId = kDocumentURL;
         return "page:" + std::to_string(h.call("GET", h.authorizeTarget(flow)).status);
       },
       "page:400"},
      {"form posted from another site",
       [&](Harness& h) {
         auto flow = h.registered();
         const auto pending = h.open(flow);
         // Sec-Fetch-Site cross-site marks a form submitted from another site, which gets 403 even
         // with the right code.
         const auto answer = h.call(
             "POST", "/oauth/authorize",
             "request=" + percentEncode(pending->id) + "&code=" + percentEncode(pending->code),
             {{"Sec-Fetch-Site", "cross-site"}});
         return "page:" + std::to_string(answer.status);
       },
       "page:403"},
      {"form with a guessed request id",
       [&](Harness& h) {
         auto flow = h.registered();
         const auto pending = h.open(flow);
         // An id the server never issued gets 400.
         return "page:" + std::to_string(h.answer("guess", pending->code).status);
       },
       "page:400"},
  };
  // Each case runs on its own Harness, so grants, registrations and rate limits never carry over
  // between cases.
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(c.run(h), c.expected) << c.name;
  }
}

TEST(OAuthServerTest, ClientIdDocumentsAreReadAndCachedAsTheySay) {
  Harness h;
  // The third field is the document's cache lifetime, 300 seconds here; connect opens the page
  // once, fetching once.
  h.fetcher->answers[kDocumentURL] = FetchedDocument{
      200,
      nlohmann::json{
          {"client_id", kDocumentURL}, {"client_name", "Doc App"}, {"redirect_uris", {kRedirect}}}
          .dump(),
      std::chrono::seconds(300)};
  Flow flow;
  flow.clientId = kDocumentURL;
  const auto [access, refresh] = h.connect(flow);
  EXPECT_EQ(h.appFor(access), "Doc App");
  EXPECT_EQ(h.fetcher->calls, 1);
  ASSERT_TRUE(h.open(flow));
  EXPECT_EQ(h.fetcher->calls, 1);  // within max-age
  // 301 seconds passes the 300-second lifetime, so the next open fetches again.
  h.clock += std::chrono::seconds(301);
  ASSERT_TRUE(h.open(flow));
  EXPECT_EQ(h.fetcher->calls, 2);
  // Loopback and plain-http ids are never fetched.
  flow.clientId = "https://127.0.0.1/doc.json";
  // The id is refused with 400 without a fetch, leaving calls at 2.
  EXPECT_EQ(h.call("GET", h.authorizeTarget(flow)).status, 400);
  EXPECT_EQ(h.fetcher->calls, 2);
}

TEST(OAuthServerTest, RegistrationsHaveLimits) {
  Harness h;
  // Plain http to a non-loopback host, and missing redirect URIs, are each refused.
  EXPECT_EQ(h.registerClient({{"redirect_uris", {"http://evil.example/cb"}}}).status, 400);
  EXPECT_EQ(h.registerClient({{"client_name", "x"}}).status, 400);
  nlohmann::json many = nlohmann::json::array();
  // Nine redirect URIs are too many.
  for (int i = 0; i < 9; ++i) many.push_back("https://a.example/" + std::to_string(i));
  EXPECT_EQ(h.registerClient({{"redirect_uris", many}}).status, 400);
  // One byte over maxRegistrationBytes gets 413; the body is not even JSON.
  const std::string big(OAuthLimits{}.maxRegistrationBytes + 1, ' ');
  EXPECT_EQ(h.call("POST", "/oauth/register", big).status, 413);
  // The implicit grant type is refused.
  EXPECT_EQ(
      h.registerClient({{"redirect_uris", {kRedirect}}, {"grant_types", {"implicit"}}}).status,
      400);

  // A name that would pass for the user in the activity record does not.
  const auto you = h.registerClient({{"client_name", "you"},
                                     {"redirect_uris", {kRedirect}},
                                     {"token_endpoint_auth_method", "none"}});
  // The server renames the client rather than refusing it.
  EXPECT_EQ(bodyJSON(you)["client_name"], "An app named \"you\"");

  // The rate per address: 20 an hour (one used above).
  int accepted = 1;
  while (h.registerClient({{"redirect_uris", {kRedirect}}}).status == 201) ++accepted;
  // Starting from 1 for the "you" client, the loop stops at the first refusal, so exactly 20
  // registrations succeed in the hour.
  EXPECT_EQ(accepted, 20);
  // After an hour, registration succeeds again.
  h.clock += std::chrono::hours(1);
  EXPECT_EQ(h.registerClient({{"redirect_uris", {kRedirect}}}).status, 201);
}

TEST(OAuthServerTest, UnusedRegistrationsGoAfterADay) {
  Harness h;
  auto unused = h.registered("Unused");
  auto used = h.registered("Used");
  ASSERT_TRUE(h.open(used));
  // 25 hours is past a day: a registration never used to open the page is dropped, while one that
  // was used stays.
  h.clock += std::chrono::hours(25);
  h.registered("Later");  // pruning happens as registrations come in
  EXPECT_EQ(h.call("GET", h.authorizeTarget(unused)).status, 400);
  EXPECT_EQ(h.call("GET", h.authorizeTarget(used)).status, 200);
}

TEST(OAuthServerTest, ARestartKeepsGrantsAndRegistrations) {
  Harness h;
  auto flow = h.registered("Claude");
  const auto [access, refresh] = h.connect(flow);
  auto other = h.registered("Waiting");

  // The new server reads grants and registrations from the same grants.json.
  h.server = h.make();  // what a new process reads
  EXPECT_EQ(h.appFor(access), "Claude");
  ASSERT_EQ(h.server->connectedApps().size(), 1u);
  // The redirect host, host and port of the registered URI, survives the restart.
  EXPECT_EQ(h.server->connectedApps()[0].redirectHost, "127.0.0.1:5555");
  const auto renewed = h.refresh(flow, refresh);
  EXPECT_EQ(renewed.status, 200) << renewed.body.value_or("");
  EXPECT_TRUE(h.open(other));  // the registration kept its client_id
}

TEST(OAuthServerTest, OneGrantPerAppAndDisconnectByName) {
  Harness h;
  auto first = h.registered("Claude");
  const auto [a1, r1] = h.connect(first);
  // Connecting the same client twice adds a session to the one grant, and both access tokens stay
  // valid.
  const auto [a2, r2] = h.connect(first);  // a second device of the same app
  EXPECT_EQ(h.server->connectedApps().size(), 1u);
  EXPECT_EQ(h.appFor(a1), "Claude");
  EXPECT_EQ(h.appFor(a2), "Claude");

  // The same app registered again (same name, same return host) takes the grant's place.
  auto again = h.registered("Claude");
  const auto [a3, r3] = h.connect(again);
  ASSERT_EQ(h.server->connectedApps().size(), 1u);
  // The new client's grant replaces the old one, ending a1 with it.
  EXPECT_FALSE(h.appFor(a1));
  EXPECT_EQ(h.appFor(a3), "Claude");

  // Another app calling itself the same, returning elsewhere, gets a name of its own.
  Flow elsewhere = h.registered("Claude");
  elsewhere.redirect = "http://localhost:7000/cb";
  // A second registration under the same name returning to localhost:7000 counts as a different
  // app.
  const auto registration = h.registerClient({{"client_name", "Claude"},
                                              {"redirect_uris", {elsewhere.redirect}},
                                              {"token_endpoint_auth_method", "none"}});
  elsewhere.clientId = bodyJSON(registration)["client_id"];
  const auto [a4, r4] = h.connect(elsewhere);
  // A different app with a taken name is listed with a " (2)" suffix.
  EXPECT_EQ(h.appFor(a4), "Claude (2)");

  // A name with no grant gives no_such_file_or_directory.
  EXPECT_EQ(runTask(h.server->disconnect("nobody")),
            std::make_error_code(std::errc::no_such_file_or_directory));
  // Disconnecting one app leaves the other's tokens working.
  EXPECT_FALSE(runTask(h.server->disconnect("Claude (2)")));
  EXPECT_FALSE(h.appFor(a4));
  EXPECT_EQ(h.appFor(a3), "Claude");
  h.server = h.make();
  // The disconnect was saved, so a fresh server does not restore the token.
  EXPECT_FALSE(h.appFor(a4));  // ended in the file too
}

TEST(OAuthServerTest, RevokingATokenEndsItsSession) {
  Harness h;
  auto flow = h.registered();
  const auto [access, refresh] = h.connect(flow);
  // Revoking the refresh token ends its session, so the access token from the same exchange stops
  // working too.
  const auto answer = h.call("POST", "/oauth/revoke",
                             "token=" + refresh + "&client_id=" + percentEncode(flow.clientId));
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(h.appFor(access));
  EXPECT_EQ(h.refresh(flow, refresh).status, 400);
  // An unknown token is no error.
  EXPECT_EQ(
      h.call("POST", "/oauth/revoke", "token=nothing&client_id=" + percentEncode(flow.clientId))
          .status,
      200);
}

TEST(OAuthServerTest, AWriteThatFailsIsReported) {
  Harness h;
  auto flow = h.registered();
  const auto [access, refresh] = h.connect(flow);
  // grants.json's place taken by a folder: the rename cannot replace it.
  std::filesystem::remove(h.dir / "grants.json");
  std::filesystem::create_directory(h.dir / "grants.json");
  h.events.clear();
  // disconnect reports the failed save as an error, yet the grant ends in memory and a writeFailed
  // event names the file.
  EXPECT_TRUE(runTask(h.server->disconnect("Test App")));
  EXPECT_FALSE(h.appFor(access));  // ended in memory all the same
  EXPECT_TRUE(std::ranges::any_of(h.events, [](const OAuthEvent& e) {
    return e.kind == OAuthEvent::Kind::writeFailed &&
           e.message.find("grants.json") != std::string::npos;
  }));
}

TEST(GrantStoreTest, HostileFilesLoadAsEmpty) {
  test::TempDir dir;
  GrantFile file;
  // A client record with its id, name, redirect URIs, auth method, no secret, registration time
  // and a flag.
  file.clients.push_back({"id1",
                          "App",
                          {kRedirect},
                          "none",
                          std::nullopt,
                          *parseISO8601("2026-01-01T00:00:00Z"),
                          true});
  GrantStore store(dir / "grants.json");
  // save takes a sequence number, 1 here; a later save with a lower number leaves the file as it
  // is, as the end of this test checks.
  ASSERT_FALSE(store.save(file, 1));
  EXPECT_EQ(store.load(), file);
  // Encoding then decoding gives back an equal GrantFile.
  EXPECT_EQ(decodeGrantFile(encodeGrantFile(file)), file);

  const auto target = dir / "elsewhere.json";
  test::writeText(target, encodeGrantFile(file));
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  // Each case gets its own path, and every one must load as an empty GrantFile instead of failing.
  const Case cases[] = {
      {"bad JSON", [](const auto& p) { test::writeText(p, "{\"clients\": ["); }},
      {"not an object", [](const auto& p) { test::writeText(p, "[1,2]"); }},
      {"symlink", [&](const auto& p) { std::filesystem::create_symlink(target, p); }},
      {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"too large",
       [](const auto& p) { test::writeText(p, std::string(kMaxStoreFileBytes + 1, ' ')); }},
  };
  for (const auto& c : cases) {
    const auto path = dir / (std::string("case-") + c.name);
    c.make(path);
    // A fresh GrantStore on each path, so nothing is cached from an earlier load.
    EXPECT_EQ(GrantStore(path).load(), GrantFile{}) << c.name;
  }
  // Entries that are not usable are dropped, the rest kept.
  const auto mixed = decodeGrantFile(R"({"clients":[{"clientId":"a"},
    {"clientId":"b","redirectUris":["https://b/cb"],"registered":"2026-01-01T00:00:00Z"}],
    "grants":[{"app":"","clientId":"x","created":"2026-01-01T00:00:00Z"},
    {"app":"B","clientId":"b","created":"2026-01-01T00:00:00Z","sessions":[{"accessHash":"short"}]}]})");
  ASSERT_EQ(mixed.clients.size(), 1u);
  EXPECT_EQ(mixed.clients[0].clientId, "b");
  ASSERT_EQ(mixed.grants.size(), 1u);
  EXPECT_TRUE(mixed.grants[0].sessions.empty());
  // An older snapshot never replaces a newer one.
  GrantFile newer = file;
  newer.clients[0].name = "Newer";
  ASSERT_FALSE(store.save(newer, 5));
  // Sequence 4 is older than the saved 5, so this save changes nothing.
  ASSERT_FALSE(store.save(file, 4));
  EXPECT_EQ(store.load().clients[0].name, "Newer");
}

// The service takes a grant's token in place of the key, credits the app, and refuses it the
// moment the grant ends.
TEST(OAuthServiceTest, ATokenCallIsTheGrantsAppUntilDisconnect) {
  Harness h;
  auto flow = h.registered("Claude");
  const auto [access, refresh] = h.connect(flow);

  // Records who the consent question would name.
  struct AdmittingProvider : test::FakeProvider {
    std::vector<std::string> admitted;
    // Records the client name the service asks consent for; returning nullopt admits the call.
    Task<std::optional<std::string>> admit(std::string client) override {
      admitted.push_back(std::move(client));
      co_return std::nullopt;
    }
  };
  auto provider = std::make_shared<AdmittingProvider>();
  auto& admitted = provider->admitted;
  provider->tool("echo", [](const JSONObject&) { return ToolResult::text("ok"); });
  MCPServiceStores stores;
  stores.audit = std::make_shared<AuditLog>(h.dir / "audit.jsonl");
  // The OAuth server is the MCP service's grant lookup, so bearer tokens resolve to apps.
  stores.grants = h.server;
  auto service = std::make_shared<MCPService>(
      std::make_shared<ToolRegistry>(std::vector<std::shared_ptr<ToolProvider>>{provider}),
      []() -> std::optional<std::string> { return kKey; }, stores, [] { return false; },
      [](const ServerEvent&) {});
  service->start();
  const auto call = [&](const std::string& bearer) {
    // A tools/call of echo to /mcp with the harness Host.
    HTTPRequest request{"POST",
                        {},
                        std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",
      "params":{"name":"echo","arguments":{}}})"),
                        "/mcp"};
    request.headers.set("Host", kHost);
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/json");
    // An empty bearer sends no Authorization header at all.
    if (!bearer.empty()) request.headers.set("Authorization", "Bearer " + bearer);
    return runTask(service->handle(std::move(request)));
  };
  ASSERT_EQ(call(access).status, 200);
  // Consent is asked for the grant's app name, not its client id.
  ASSERT_EQ(admitted, std::vector<std::string>{"Claude"});
  EXPECT_EQ(call(kKey).status, 200);  // the key goes on working beside it

  struct Case {
    const char* name;
    std::string bearer;
    const char* challenge;
  };
  // Every 401 points the client at the resource metadata, adding error=invalid_token only when a
  // token was sent and refused.
  const std::string metadata =
      "Bearer resource_metadata=\"http://127.0.0.1:4590/.well-known/oauth-protected-resource/mcp\"";
  // Disconnecting before the cases makes access a token whose grant has ended.
  ASSERT_FALSE(runTask(h.server->disconnect("Claude")));
  const Case cases[] = {
      {"no token", "", ""},
      {"a token of no grant", "made-up", ", error=\"invalid_token\""},
      {"the disconnected app's token", access, ", error=\"invalid_token\""},
  };
  for (const auto& c : cases) {
    const auto response = call(c.bearer);
    EXPECT_EQ(response.status, 401) << c.name;
    EXPECT_EQ(*header(response, "WWW-Authenticate"), metadata + c.challenge) << c.name;
    EXPECT_NE(response.body->find("Missing or invalid bearer token."), std::string::npos);
  }
}

}  // namespace
}  // namespace zulmo
