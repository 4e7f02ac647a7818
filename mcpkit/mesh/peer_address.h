#pragma once
// Where a paired computer's access key may be sent, and the pairing code that carries a
// computer's name, address and key together.
//
// A key goes only to a public address of the relay this computer uses: "https://{name}.{domain}"
// with the relay's own port where it has one, path "/mcp". Never plain http, never an address
// typed as an IP, never a name outside the relay's domain: an address read from the network (an
// announcement anyone on it can make) would otherwise decide where the key goes.
//
// The address stored with a key comes from the pairing code the other computer shows (its
// Network tab, `zulmo pair --show`), never from the announcement alone.

#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/relay/relay_endpoint.h"

namespace zulmo {

// Whether `url` is a public address under `relay`'s domain, over https, that a key may go to.
bool peerAddressAllowed(std::string_view url, const RelayEndpoint& relay);

// What a pairing code holds.
struct PairingCode {
  std::string name;      // the computer's name as it is announced
  std::string endpoint;  // its public address
  std::string key;       // its access key
  bool operator==(const PairingCode&) const = default;
};

// "zulmo-pair:" followed by the base64 of {"name","endpoint","key"}.
inline constexpr std::string_view kPairingCodePrefix = "zulmo-pair:";
std::string encodePairingCode(const PairingCode& code);
// The code's parts, surrounding white space ignored; nothing when it is not a code, or when a part
// is empty, the name would not be listed (acceptableName) or the key holds white space.
std::optional<PairingCode> decodePairingCode(std::string_view text);

// An access key as pasted: trimmed; nothing when it is empty, longer than 4 KiB or holds white
// space or control characters inside.
std::optional<std::string> pastedKey(std::string_view text);

}  // namespace zulmo
