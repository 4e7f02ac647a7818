#pragma once
// RelayIdentity: this machine's name and secret at the relay service, and whether the user wants
// the public address on (relay_identity_store.h keeps it in relay.json).

#include <string>

namespace zulmo {

struct RelayEndpoint;

struct RelayIdentity {
  std::string name;
  std::string secret;  // never shown, never logged
  bool enabled = true;

  // "https://{name}.{public domain}/mcp" for the endpoint's relay.
  std::string publicURL(const RelayEndpoint& endpoint) const;

  bool operator==(const RelayIdentity&) const = default;
};

}  // namespace zulmo
