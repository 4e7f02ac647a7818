#pragma once
// The two kinds of other computer: one found on this network (DiscoveredPeer) and one this
// computer may call (PairedPeer, kept in peers.json). nearby.h turns lists of them into what
// people and apps see.

#include <optional>
#include <string>

namespace zulmo {

// A computer found on this network.
struct DiscoveredPeer {
  std::string name;                     // its advertised service name, trimmed
  std::optional<std::string> endpoint;  // its TXT value "url"; absent when it advertised none
  bool operator==(const DiscoveredPeer&) const = default;
};

// A computer this one is paired with.
struct PairedPeer {
  std::string name;
  std::string endpoint;
  std::string key;  // never shown
  bool operator==(const PairedPeer&) const = default;
};

}  // namespace zulmo
