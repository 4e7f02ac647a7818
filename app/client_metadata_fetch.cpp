/*
 * Fetches an OAuth client's metadata document with one HTTPS GET through the relay library's
 * client, as a coroutine on the fetcher's executor. It returns either the response's status, body
 * and any Cache-Control max-age, or a sentence for the user saying why it failed.
 */
#include "app/client_metadata_fetch.h"

#include <system_error>

#include "mcpkit/oauth/oauth_checks.h"
#include "mcpkit/relay/relay_http_client.h"
#include "mcpkit/server/http_message.h"

namespace zulmo {

Task<std::variant<FetchedDocument, std::string>> PublicClientMetadataFetcher::fetch(
    std::string url) {
  const auto parsed = parseURL(url);
  // Rejects an unparseable URL, any scheme but https, and a URL with a fragment.
  if (!parsed || parsed->scheme != "https" || parsed->fragment) {
    co_return std::string("The app's client_id is not an https URL.");
  }
  RelayEndpoint endpoint;
  endpoint.tls = true;
  endpoint.host = parsed->host;
  endpoint.port = static_cast<std::uint16_t>(parsed->port.value_or(443));
  RelayHTTPRequest request;
  request.method = "GET";
  request.target = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) request.target += "?" + *parsed->query;
  request.headers = {{"Accept", "application/json"}};
  // The relay client is given isPublicAddress as its filter on addresses.
  request.allowAddress = [](const std::string& address) { return isPublicAddress(address); };
  request.maxBodyBytes = kMaxBytes;
  std::string problem;
  try {
    auto sent = sendRelayHTTP(executor_, std::move(endpoint), std::move(request), kTimeLimit);
    const auto response = co_await std::move(sent);
    // The status is not checked here, so a non-success response still comes back as a document for
    // the caller to judge.
    FetchedDocument document{response.status, response.body, std::nullopt};
    // Header names are compared ignoring case, and a later Cache-Control with a max-age overwrites
    // an earlier one.
    for (const auto& [name, value] : response.headers) {
      if (equalsIgnoringCase(name, "Cache-Control")) {
        if (const auto age = cacheMaxAge(value)) document.maxAge = std::chrono::seconds(*age);
      }
    }
    co_return document;
  } catch (const std::system_error& error) {
    // message_size is reported as too large and permission_denied as a non-public address; any
    // other error carries its own text.
    problem = error.code() == std::errc::message_size ? "The app's client_id document is too large."
              : error.code() == std::errc::permission_denied
                  ? "The app's client_id names an address that is not on the internet."
                  : std::string("Zulmo could not read the app's client_id document: ") +
                        error.what() + ".";
  }
  co_return problem;
}

}  // namespace zulmo
