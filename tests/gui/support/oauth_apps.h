#pragma once
// Apps connecting through OAuth, for widget tests: one that registers and opens the authorize page
// (so it waits for Allow on this computer), a look at how its request stands, and grants.json
// holding connected apps as the server finds it at start.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/oauth/grant_store.h"
#include "mcpkit/oauth/oauth_checks.h"
#include "mcpkit/oauth/oauth_server.h"
#include "mcpkit/server/http_request_parser.h"
#include "tests/support/async.h"

namespace zulmo::test {

inline HTTPResponse oauthCall(OAuthServer& server, std::string method, std::string_view target,
                              std::string body = {}, std::string contentType = {}) {
  HTTPRequest request;
  request.method = std::move(method);
  splitRequestTarget(target, request);
  request.headers.set("Host", "127.0.0.1:4590");
  if (!contentType.empty()) request.headers.set("Content-Type", contentType);
  if (!body.empty()) request.body = std::move(body);
  return runTask(server.handle(std::move(request)));
}

// `name` registers, returning to `redirect`, and opens the authorize page: its request as this
// computer shows it.
inline std::optional<PendingApproval> askToConnect(
    OAuthServer& server, const std::string& name,
    const std::string& redirect = "https://claude.ai/api/mcp/auth_callback") {
  const nlohmann::json metadata = {
      {"client_name", name}, {"redirect_uris", {redirect}}, {"token_endpoint_auth_method", "none"}};
  const auto registered =
      oauthCall(server, "POST", "/oauth/register", metadata.dump(), "application/json");
  EXPECT_EQ(registered.status, 201) << registered.body.value_or("");
  const auto clientId = parseJSON(registered.body.value_or(""))
                            .value_or(nlohmann::json::object())
                            .value("client_id", "");
  const auto page =
      oauthCall(server, "GET",
                "/oauth/authorize?response_type=code&client_id=" + percentEncode(clientId) +
                    "&redirect_uri=" + percentEncode(redirect) +
                    "&code_challenge=" + percentEncode(s256Challenge(std::string(50, 'v'))) +
                    "&code_challenge_method=S256&state=s&resource=" +
                    percentEncode("http://127.0.0.1:4590/mcp"));
  EXPECT_EQ(page.status, 200);
  for (const auto& waiting : server.pending()) {
    if (waiting.appName == name) return waiting;
  }
  return std::nullopt;
}

// What the open page is told of its request: "pending", "approved", "denied", ...
inline std::string requestStatus(OAuthServer& server, const std::string& id) {
  const auto answer =
      oauthCall(server, "GET", "/oauth/authorize/status?request=" + percentEncode(id));
  return parseJSON(answer.body.value_or(""))
      .value_or(nlohmann::json::object())
      .value("status", std::string());
}

// grants.json with one grant per app: {name, where it returns}, last used at `lastUsed`.
inline void writeGrants(const std::filesystem::path& file,
                        const std::vector<std::pair<std::string, std::string>>& apps,
                        TimePoint lastUsed) {
  GrantFile contents;
  int n = 0;
  for (const auto& [name, host] : apps) {
    contents.grants.push_back({name,
                               "client-" + std::to_string(++n),
                               host,
                               lastUsed - std::chrono::hours(24),
                               lastUsed,
                               {}});
  }
  ASSERT_FALSE(GrantStore(file).save(contents, 1));
}

}  // namespace zulmo::test
