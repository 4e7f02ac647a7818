/*
 * Checks the local model address step by step and stops at the first step that fails, giving a
 * short reason. It checks the scheme, forbidden characters, the split into authority and path, the
 * host in brackets or plain with an optional port, and the loopback test, then sets basePath.
 * lower and the two inet_pton helpers do the host checks without any name lookup.
 */
#include "mcpkit/integrations/intelligence/loopback_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zulmo {
namespace {

// Converts each byte through unsigned char, so bytes above 127 never reach tolower as negative
// values.
std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool loopbackIPv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

bool loopbackIPv6(const std::string& text) {
  in6_addr address{};
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
  return std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
}

}  // namespace

std::optional<LoopbackURL> LoopbackURL::parse(std::string_view text, std::string* refusal) {
  // Writes the reason only when the caller passed a place for it.
  const auto refuse = [refusal](const char* why) -> std::optional<LoopbackURL> {
    if (refusal != nullptr) *refusal = why;
    return std::nullopt;
  };
  constexpr const char* kMalformed = "it is not a plain http:// address";
  constexpr const char* kBadPort = "its port is not a number from 1 to 65535";
  constexpr std::string_view kScheme = "http://";
  if (text.size() < kScheme.size() || lower(text.substr(0, kScheme.size())) != kScheme) {
    return refuse("it does not start with http://");
  }
  text.remove_prefix(kScheme.size());
  // Checks the path as well as the authority: a query, fragment, whitespace or backslash anywhere
  // is refused.
  if (text.find_first_of("?# \t\r\n\\") != std::string_view::npos) return refuse(kMalformed);
  const auto slash = text.find('/');
  // The authority runs up to the first slash, and the path keeps that slash.
  const std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  // An '@' would bring in a user name, so it is refused.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return refuse(kMalformed);

  std::string_view hostPart;
  std::string_view portPart;
  bool hasPort = false;
  // For a bracketed host, anything after ']' must be ":port".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return refuse(kMalformed);
    hostPart = authority.substr(1, close - 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return refuse(kMalformed);
      portPart = rest.substr(1);
      hasPort = true;
    }
  } else {
    // Splits at the first colon. An unbracketed "::1" leaves ":1" as the port, which fails the
    // digit check.
    const auto colon = authority.find(':');
    hostPart = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      portPart = authority.substr(colon + 1);
      hasPort = true;
    }
  }

  LoopbackURL url;
  if (hasPort) {
    // Limiting the port to five digits stops the sum from overflowing. "99999" fits that limit but
    // is refused as above 65535, while "08080" gives 8080.
    if (portPart.empty() || portPart.size() > 5) return refuse(kBadPort);
    unsigned value = 0;
    for (char c : portPart) {
      if (c < '0' || c > '9') return refuse(kBadPort);
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return refuse(kBadPort);
    url.port = static_cast<std::uint16_t>(value);
  }

  const std::string host = lower(hostPart);
  // The form with the trailing dot is taken as the same name.
  if (host == "localhost" || host == "localhost.") {
    url.addresses = {"127.0.0.1", "::1"};
    url.host = "localhost";
  } else if (authority.front() == '[' && loopbackIPv6(host)) {
    url.addresses = {host};
    url.host = "[" + host + "]";
  } else if (authority.front() != '[' && loopbackIPv4(host)) {
    url.addresses = {host};
    url.host = host;
  } else {
    return refuse("it is not an address on this computer (localhost, 127.0.0.1 or [::1])");
  }
  if (hasPort) url.host += ":" + std::to_string(url.port);

  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  constexpr std::string_view kChat = "/chat/completions";
  if (path.ends_with(kChat)) path.remove_suffix(kChat.size());
  url.basePath = std::string(path);
  if (!url.basePath.ends_with("/v1")) url.basePath += "/v1";
  return url;
}

}  // namespace zulmo
