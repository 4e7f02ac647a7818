/*
 * Splits an address at the first "/", "?" or "#" after "://" and checks the origin with
 * RelayEndpoint::parse, so the same rule applies: plain HTTP only to this machine.
 */
#include "mcpkit/relay/request_url.h"

#include <variant>

namespace zulmo {

std::optional<RequestURL> RequestURL::parse(std::string_view url, std::filesystem::path caFile) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const auto targetStart = url.find_first_of("/?#", schemeEnd + 3);
  const auto origin = url.substr(0, targetStart);
  std::string target(targetStart == std::string_view::npos ? "" : url.substr(targetStart));
  if (target.find('#') != std::string::npos ||
      target.find_first_of(" \t\r\n") != std::string::npos) {
    return std::nullopt;
  }
  if (!target.starts_with('/')) target.insert(0, "/");
  // The domain is of no use here; any valid one does.
  auto parsed = RelayEndpoint::parse(origin, "localhost", std::move(caFile));
  auto* endpoint = std::get_if<RelayEndpoint>(&parsed);
  if (!endpoint) return std::nullopt;
  return RequestURL{std::move(*endpoint), std::move(target)};
}

}  // namespace zulmo
