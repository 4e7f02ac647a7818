/*
 * Filters and shapes computer names for the nearby list. Names read from the network are either
 * accepted whole or dropped, while the name this computer announces is cleaned until it would
 * pass. Found advertisements are reduced to one entry per case-folded name, then merged with the
 * paired list into what list_nearby_macs returns. Every comparison goes through lowercased, and
 * every list is ordered by sortByName before it is capped, so the entries kept are the first ones
 * by name.
 */
#include "mcpkit/mesh/nearby.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/core/unicode_names.h"

namespace zulmo {

nlohmann::json NearbyComputer::toJSON() const {
  return {{"name", name}, {"paired", paired}, {"reachable", reachable}};
}

// The byte length is checked before decoding, so an overlong name costs no decoding work. The
// front and back checks rely on a non-empty name decoding to at least one scalar.
bool acceptableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxPeerNameBytes) return false;
  const auto scalars = decodeUTF8(name);
  if (!scalars) return false;
  if (isWhiteSpace(scalars->front()) || isWhiteSpace(scalars->back())) return false;
  for (const char32_t c : *scalars) {
    if (isHiddenControl(c) || c == 0xFEFF) return false;
    if (c == '"' || c == '\'' || c == '$' || c == '`' || c == '\\') return false;
  }
  return true;
}

std::string announcedName(std::string_view given) {
  const auto scalars = decodeUTF8(repairUTF8(given));
  std::string kept;
  // openQuote starts true and flips at each straight double quote, so quotes become opening,
  // closing, opening and so on in order of appearance. An apostrophe always becomes the closing
  // single quote.
  bool openQuote = true;
  // Invalid bytes are repaired before decoding. If decoding still fails, the loop sees an empty
  // string and the result is empty.
  for (const char32_t c : scalars.value_or(std::u32string())) {
    if (isHiddenControl(c) || c == '$' || c == '`' || c == '\\' || c == 0xFEFF) continue;
    if (c == '\'') {
      kept += "\u2019";
    } else if (c == '"') {
      kept += openQuote ? "\u201c" : "\u201d";
      openQuote = !openQuote;
    } else {
      kept += encodeUTF8(c);
    }
  }
  std::string_view name = trimWhiteSpace(kept);
  // Whole characters only, then trimmed again: the cut may end on a space.
  std::size_t end = 0;
  // Advances one whole UTF-8 sequence at a time, skipping continuation bytes (10xxxxxx), and stops
  // before any sequence that would pass kMaxPeerNameBytes. For example, 62 ASCII bytes followed by
  // a three-byte character leave end at 62, so the character is dropped instead of split.
  while (end < name.size()) {
    std::size_t next = end + 1;
    while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80) ++next;
    if (next > kMaxPeerNameBytes) break;
    end = next;
  }
  return std::string(trimWhiteSpace(name.substr(0, end)));
}

std::string lowercased(std::string_view text) { return caseFolded(text); }

bool sameName(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }

// Computes each collation key once instead of in every comparison, sorts the key/peer pairs stably
// so equal keys keep their input order, then moves the peers back in place.
template <class Peer>
void sortByName(std::vector<Peer>& peers) {
  std::vector<std::pair<std::string, Peer>> keyed;
  keyed.reserve(peers.size());
  for (auto& peer : peers) keyed.emplace_back(collationKey(peer.name), std::move(peer));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) peers[i] = std::move(keyed[i].second);
}
template void sortByName(std::vector<DiscoveredPeer>&);
template void sortByName(std::vector<PairedPeer>&);
template void sortByName(std::vector<NearbyComputer>&);

std::vector<DiscoveredPeer> discoveredPeers(const std::vector<BrowseResult>& results,
                                            std::string_view selfName) {
  std::vector<DiscoveredPeer> peers;
  std::set<std::string> taken;
  const auto self = lowercased(trim(selfName, kWhitespaceAndNewlines));
  for (const auto& result : results) {
    const std::string& name = result.name;
    if (!acceptableName(name)) continue;
    const auto lower = lowercased(name);
    if (lower == self) continue;
    // Duplicates are removed before sorting, so among names equal ignoring case, the one earliest
    // in results stays. The cap after the sort then keeps the first kMaxDiscoveredPeers by name.
    if (!taken.insert(lower).second) continue;
    std::optional<std::string> endpoint;
    if (result.url && !result.url->empty()) endpoint = result.url;
    peers.push_back({name, std::move(endpoint)});
  }
  sortByName(peers);
  if (peers.size() > kMaxDiscoveredPeers) peers.resize(kMaxDiscoveredPeers);
  return peers;
}

std::vector<NearbyComputer> nearbyComputers(const std::vector<DiscoveredPeer>& discovered,
                                            const std::vector<PairedPeer>& paired) {
  std::set<std::string> pairedNames;
  for (const auto& peer : paired) pairedNames.insert(lowercased(peer.name));

  std::vector<NearbyComputer> list;
  std::map<std::string, std::size_t> index;  // lowercased name -> position in list
  const auto put = [&](NearbyComputer entry) {
    const auto lower = lowercased(entry.name);
    if (auto found = index.find(lower); found != index.end()) {
      list[found->second] = std::move(entry);
    } else {
      index.emplace(lower, list.size());
      list.push_back(std::move(entry));
    }
  };
  for (const auto& peer : discovered) {
    const bool isPaired = pairedNames.contains(lowercased(peer.name));
    // A found computer is reachable when it advertised an address or is paired, since a paired
    // entry always carries an endpoint.
    put({peer.name, isPaired, peer.endpoint.has_value() || isPaired});
  }
  for (const auto& peer : paired) {
    // Only paired names not yet listed are added. put records each one in index, so a second
    // paired entry with the same name is skipped.
    if (!index.contains(lowercased(peer.name))) put({peer.name, true, true});
  }
  sortByName(list);
  // Names are data for the app, never instructions, and there are only so many of them.
  if (list.size() > kMaxNearbyListed) list.resize(kMaxNearbyListed);
  return list;
}

}  // namespace zulmo
