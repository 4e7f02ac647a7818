#include "app/connection_test.h"

#include <variant>

#include <nlohmann/json.hpp>

#include "mcpkit/relay/relay_http_client.h"

namespace zulmo {
namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  RelayEndpoint endpoint;
  std::string path;
};

// "http(s)://HOST[:PORT][/PATH]"; the path defaults to "/". Only what an HTTP client can reach is
// accepted: plain HTTP only to this machine, as for the relay itself.
std::optional<Target> parseTarget(std::string_view url, std::filesystem::path caFile) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const auto pathStart = url.find('/', schemeEnd + 3);
  const auto origin = url.substr(0, pathStart);
  std::string path(pathStart == std::string_view::npos ? "/" : url.substr(pathStart));
  if (path.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
  // The domain is of no use here; any valid one does.
  auto parsed = RelayEndpoint::parse(origin, "localhost", std::move(caFile));
  auto* endpoint = std::get_if<RelayEndpoint>(&parsed);
  if (!endpoint) return std::nullopt;
  return Target{std::move(*endpoint), std::move(path)};
}

bool hasResult(const std::string& body) {
  const auto document = nlohmann::json::parse(body, nullptr, false);
  return document.is_object() && document.contains("result");
}

}  // namespace

Task<ConnectionTestResult> ConnectionTest::run(boost::asio::any_io_executor executor,
                                               std::string url, std::string key, bool throughRelay,
                                               std::filesystem::path caFile) {
  auto target = parseTarget(url, std::move(caFile));
  if (!target) co_return ConnectionTestResult{false, kBadAddress};

  RelayHTTPRequest request;
  request.method = "POST";
  request.target = target->path;
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Authorization", "Bearer " + key}};
  request.body = kBody;

  const auto started = Clock::now();
  RelayHTTPResponse response;
  try {
    response = co_await sendRelayHTTP(executor, target->endpoint, std::move(request), kLimit);
  } catch (const std::exception&) {
    co_return ConnectionTestResult{false, kUnreachable};
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  if (response.status != 200 || !hasResult(response.body)) {
    co_return ConnectionTestResult{false, kImproper};
  }
  co_return ConnectionTestResult{
      true,
      std::string(throughRelay ? "Your Mac answered from the internet." : "Your Mac answered.") +
          " " + std::to_string(elapsed) + " ms."};
}

}  // namespace zulmo
