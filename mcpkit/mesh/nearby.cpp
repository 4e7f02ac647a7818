#include "mcpkit/mesh/nearby.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "mcpkit/core/encoding.h"

namespace zulmo {

nlohmann::json NearbyComputer::toJSON() const {
  return {{"name", name}, {"paired", paired}, {"reachable", reachable}};
}

std::string lowercased(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool sameName(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }

template <class Peer>
void sortByName(std::vector<Peer>& peers) {
  std::stable_sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
    return lowercased(a.name) < lowercased(b.name);
  });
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
    const std::string name(trim(result.name, kWhitespaceAndNewlines));
    if (name.empty()) continue;
    const auto lower = lowercased(name);
    if (lower == self) continue;
    if (!taken.insert(lower).second) continue;
    std::optional<std::string> endpoint;
    if (result.url && !result.url->empty()) endpoint = result.url;
    peers.push_back({name, std::move(endpoint)});
  }
  sortByName(peers);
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
    put({peer.name, isPaired, peer.endpoint.has_value() || isPaired});
  }
  for (const auto& peer : paired) {
    if (!index.contains(lowercased(peer.name))) put({peer.name, true, true});
  }
  sortByName(list);
  return list;
}

}  // namespace zulmo
