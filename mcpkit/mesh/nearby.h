#pragma once
// The computers of the nearby list: the ones found on this network (DiscoveredPeer), the ones this
// computer may call (PairedPeer, kept in peers.json), and how the two lists are turned into what
// people and apps see. Names are compared ignoring ASCII letter case throughout, since a computer
// advertises the name its owner typed and the same owner may type it differently when pairing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/mesh/peer.h"

namespace zulmo {

// One advertisement as the browser reports it: the service name as advertised, and the TXT
// value "url" when the record has that key.
struct BrowseResult {
  std::string name;
  std::optional<std::string> url;
  bool operator==(const BrowseResult&) const = default;
};

// One entry of list_nearby_macs.
struct NearbyComputer {
  std::string name;
  bool paired = false;
  bool reachable = false;  // an address is known: it advertised one, or it is paired
  bool operator==(const NearbyComputer&) const = default;
  nlohmann::json toJSON() const;
};

std::string lowercased(std::string_view text);
bool sameName(std::string_view a, std::string_view b);
// Sorts by name ignoring letter case, keeping the order of equal names.
template <class Peer>
void sortByName(std::vector<Peer>& peers);

// The found computers from the complete current set of browse results: names trimmed, empty names
// and this computer's own name (any letter case) skipped, one entry per name ignoring case (the
// first wins), an empty "url" read as none, sorted by name.
std::vector<DiscoveredPeer> discoveredPeers(const std::vector<BrowseResult>& results,
                                            std::string_view selfName);

// What list_nearby_macs shows: every found computer (a later one of the same name replaces an
// earlier one), then every paired computer not found (the first paired entry of a name counts),
// sorted by name.
std::vector<NearbyComputer> nearbyComputers(const std::vector<DiscoveredPeer>& discovered,
                                            const std::vector<PairedPeer>& paired);

}  // namespace zulmo
