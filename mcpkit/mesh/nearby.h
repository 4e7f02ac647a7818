#pragma once
// The computers of the nearby list: the ones found on this network (DiscoveredPeer), the ones this
// computer may call (PairedPeer, kept in peers.json), and how the two lists are turned into what
// people and apps see. Names are compared with Unicode case folding throughout, since a computer
// advertises the name its owner typed and the same owner may type it differently when pairing, and
// sorted by the locale's collation.

#include <cstddef>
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

// The most computers the found list holds, and the longest name it lists (a DNS-SD instance name
// is one DNS label): a flood of announcements cannot grow it without bound.
inline constexpr std::size_t kMaxDiscoveredPeers = 64;
inline constexpr std::size_t kMaxPeerNameBytes = 63;
// The most entries list_nearby_macs returns (found and paired together).
inline constexpr std::size_t kMaxNearbyListed = 128;

// Whether a name read from the network is listed at all: valid UTF-8 of at most
// kMaxPeerNameBytes, not empty, the same as its trimmed form, and free of control characters,
// quotes, "$", backticks, backslashes and bidirectional formatting characters. Such a name can
// only be one made to pass for another ("Studio" with a leading space) or to mislead a terminal
// or a shell, so it is left out rather than cleaned up.
bool acceptableName(std::string_view name);

// The name this computer announces for the name its owner gave it, made one acceptableName
// takes: quotes become typographic ones, control, bidirectional, "$", backtick and backslash
// characters are dropped, white space trimmed, cut to kMaxPeerNameBytes. Empty when nothing is
// left.
std::string announcedName(std::string_view given);

// The name case folded (caseFolded).
std::string lowercased(std::string_view text);
bool sameName(std::string_view a, std::string_view b);
// Sorts by the locale's collation of the case-folded names, keeping the order of equal names.
template <class Peer>
void sortByName(std::vector<Peer>& peers);

// The found computers from the complete current set of browse results: names that are not
// acceptableName and this computer's own name (any letter case) skipped, one entry per name
// ignoring case (the first wins), an empty "url" read as none, sorted by name, at most
// kMaxDiscoveredPeers (the first ones by name).
std::vector<DiscoveredPeer> discoveredPeers(const std::vector<BrowseResult>& results,
                                            std::string_view selfName);

// What list_nearby_macs shows: every found computer (a later one of the same name replaces an
// earlier one), then every paired computer not found (the first paired entry of a name counts),
// sorted by name, at most kMaxNearbyListed.
std::vector<NearbyComputer> nearbyComputers(const std::vector<DiscoveredPeer>& discovered,
                                            const std::vector<PairedPeer>& paired);

}  // namespace zulmo
