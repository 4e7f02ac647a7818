#pragma once
// RelayEndpoint: where the relay service is and how to reach it. The build fixes a default relay
// (the CMake cache variables ZULMO_RELAY_WORKER_HOST and ZULMO_RELAY_DOMAIN); people who run their
// own relay point Zulmo at it with the settings relayURL, relayDomain and relayCAFile.
//
// The secret travels in the tunnel's request header, so plain HTTP is accepted only for a relay on
// this machine (a loopback address or "localhost"); any other relay is reached over TLS with its
// certificate and host name verified.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "mcpkit/core/setting_key.h"

namespace zulmo {

class Settings;

struct RelayEndpoint {
  // The relay's host name as the build gives it, and the domain its public addresses live under.
  static const std::string_view kDefaultWorkerHost;
  static const std::string_view kDefaultPublicDomain;

  // "https://HOST[:PORT]", or "http://127.0.0.1:PORT" for a relay on this machine.
  static inline const SettingKey<std::string> urlKey{
      "relayURL", SettingKey<std::string>::Fallback(
                      [] { return "https://" + std::string(kDefaultWorkerHost); })};
  static inline const SettingKey<std::string> domainKey{
      "relayDomain",
      SettingKey<std::string>::Fallback([] { return std::string(kDefaultPublicDomain); })};
  // A PEM certificate file trusted besides the system's (a private relay, tests); empty for none.
  static inline const SettingKey<std::filesystem::path> caFileKey{"relayCAFile",
                                                                  std::filesystem::path()};

  bool tls = true;
  std::string host;  // a host name or an IP address, without brackets
  std::uint16_t port = 443;
  std::string domain;
  std::filesystem::path caFile;

  // The Host header field: the host, with ":PORT" unless the port is the scheme's default.
  std::string hostField() const;
  // "https://HOST[:PORT]" or "http://HOST:PORT".
  std::string baseURL() const;
  // "https://{name}.{domain}/mcp"; for a relay on this machine, its port too:
  // "http://{name}.{domain}:PORT/mcp" or "https://{name}.{domain}:PORT/mcp".
  std::string publicURL(std::string_view name) const;
  // The public address without its path: "https://{name}.{domain}[:PORT]".
  std::string publicOrigin(std::string_view name) const;

  // The endpoint for a relay URL, public domain and CA file, or a sentence saying what is wrong.
  static std::variant<RelayEndpoint, std::string> parse(std::string_view url,
                                                        std::string_view domain,
                                                        std::filesystem::path caFile = {});
  // The endpoint the settings name now (read at every call).
  static std::variant<RelayEndpoint, std::string> fromSettings(const Settings& settings);

  bool operator==(const RelayEndpoint&) const = default;
};

// Whether `host` names this machine: "localhost" or a name under it, an address in 127.0.0.0/8,
// "::1" or a v4-mapped 127.x.y.z (parsed as addresses: "127.example.org" is a name, not this
// machine).
bool isLoopbackHost(std::string_view host);

}  // namespace zulmo
