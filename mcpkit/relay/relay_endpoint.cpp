/*
 * Turns a relay address text into a RelayEndpoint and builds URLs from one. parse() checks the
 * scheme, strips trailing slashes, splits host and port (bracketed for IPv6), and lowercases host
 * and domain. Plain http is allowed only for a loopback host, which isLoopbackHost() decides from
 * the name or the literal address. Each failure returns a sentence to show the user instead of an
 * endpoint.
 */
#include "mcpkit/relay/relay_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

#include "mcpkit/stores/settings.h"

#ifndef ZULMO_RELAY_WORKER_HOST
#error "ZULMO_RELAY_WORKER_HOST must be defined by the build"
#endif
#ifndef ZULMO_RELAY_DOMAIN
#error "ZULMO_RELAY_DOMAIN must be defined by the build"
#endif

namespace zulmo {

// Both defaults come from build definitions; the #error checks above stop a build that lacks them.
const std::string_view RelayEndpoint::kDefaultWorkerHost = ZULMO_RELAY_WORKER_HOST;
const std::string_view RelayEndpoint::kDefaultPublicDomain = ZULMO_RELAY_DOMAIN;

namespace {

// Accepts 1 to 253 letters, digits, dots, hyphens and colons; colons are allowed for IPv6
// literals, and parse() rejects them outside brackets.
bool validHostText(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':';
  });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  const auto name = lowered(host);
  // Names under "localhost" are this machine (RFC 6761); any other name is whatever DNS says.
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    // Besides ::1, an IPv4-mapped address counts when its embedded IPv4 part starts with 127, for
    // example ::ffff:127.0.0.1.
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

// An IPv6 host is bracketed, and the port is added only when it is not the scheme's default: host
// "::1" on port 8443 with tls gives "[::1]:8443".
std::string RelayEndpoint::hostField() const {
  const bool bracketed = host.find(':') != std::string::npos;
  std::string field = bracketed ? "[" + host + "]" : host;
  if (port != (tls ? 443 : 80)) field += ":" + std::to_string(port);
  return field;
}

std::string RelayEndpoint::baseURL() const { return (tls ? "https://" : "http://") + hostField(); }

std::string RelayEndpoint::publicURL(std::string_view name) const {
  return publicOrigin(name) + "/mcp";
}

std::string RelayEndpoint::publicOrigin(std::string_view name) const {
  std::string url = tls ? "https://" : "http://";
  url.append(name).append(".").append(domain);
  // A relay on this machine serves its public addresses on its own port.
  if (port != (tls ? 443 : 80) && (!tls || isLoopbackHost(host))) {
    url += ":" + std::to_string(port);
  }
  return url;
}

std::variant<RelayEndpoint, std::string> RelayEndpoint::parse(std::string_view url,
                                                              std::string_view domain,
                                                              std::filesystem::path caFile) {
  RelayEndpoint endpoint;
  endpoint.caFile = std::move(caFile);
  std::string_view rest;
  // Without "://", find() returns npos and the whole text becomes `scheme`; the check below
  // rejects it either way.
  const auto scheme = lowered(url.substr(0, url.find("://")));
  if (url.find("://") == std::string_view::npos || (scheme != "https" && scheme != "http")) {
    return "The relay address must start with https:// (or http:// for a relay on this machine).";
  }
  endpoint.tls = scheme == "https";
  endpoint.port = endpoint.tls ? 443 : 80;
  rest = url.substr(url.find("://") + 3);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#@") != std::string_view::npos) {
    return "The relay address must name only a host and a port.";
  }
  std::string_view hostPart = rest;
  std::string_view portPart;
  // Bracketed hosts: the text between brackets is the host, and after ']' only nothing or ":port"
  // is accepted.
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return "The relay address has a malformed host.";
    hostPart = rest.substr(1, close - 1);
    const auto after = rest.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return "The relay address has a malformed host.";
      portPart = after.substr(1);
    }
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits host and port; an unbracketed IPv6 literal leaves a colon in the host
    // and is rejected below.
    hostPart = rest.substr(0, colon);
    portPart = rest.substr(colon + 1);
  }
  if (!validHostText(hostPart) ||
      (!rest.starts_with("[") && hostPart.find(':') != std::string_view::npos)) {
    return "The relay address has a malformed host.";
  }
  // A trailing ':' with no digits is a malformed port too. All the text must be digits, and 0 or
  // anything above 65535 fails: "host:99999" is rejected.
  if (!portPart.empty() || rest.ends_with(":")) {
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(portPart.data(), portPart.data() + portPart.size(), value);
    if (portPart.empty() || error != std::errc() || end != portPart.data() + portPart.size() ||
        value == 0 || value > 65535) {
      return "The relay address has a malformed port.";
    }
    endpoint.port = static_cast<std::uint16_t>(value);
  }
  endpoint.host = lowered(hostPart);
  // Lowercasing first lets "LOCALHOST" count as loopback.
  if (!endpoint.tls && !isLoopbackHost(endpoint.host)) {
    return "A relay on another machine must be reached with https://.";
  }
  if (!validHostText(domain) || domain.find(':') != std::string_view::npos) {
    return "The relay's public domain is not a valid host name.";
  }
  endpoint.domain = lowered(domain);
  return endpoint;
}

std::variant<RelayEndpoint, std::string> RelayEndpoint::fromSettings(const Settings& settings) {
  // Reads the three settings and validates them exactly as user input.
  return parse(settings.get(urlKey), settings.get(domainKey), settings.get(caFileKey));
}

}  // namespace zulmo
