/*
 * Reads and writes the paired-computer list as a JSON array. pair and unpair each reload the file,
 * edit the list in memory and write the whole list back through save, so their result depends on
 * what load can read at that moment.
 */
#include "mcpkit/mesh/peer_store.h"

#include <nlohmann/json.hpp>

#include "mcpkit/platform/atomic_file.h"

namespace zulmo {
std::vector<PairedPeer> PeerStore::load(const std::filesystem::path& from) {
  std::vector<PairedPeer> peers;
  const auto text = readRegularFile(from, kMaxPeersFileBytes);
  if (!text) return peers;
  // Parsing is done without exceptions: malformed JSON becomes a discarded value, which is not an
  // array, so the result is empty.
  const auto document = nlohmann::json::parse(*text, nullptr, false);
  if (!document.is_array()) return peers;
  for (const auto& item : document) {
    // A bad entry is skipped without losing the entries around it.
    if (!item.is_object()) continue;
    const auto name = item.find("name");
    const auto endpoint = item.find("endpoint");
    const auto key = item.find("key");
    if (name == item.end() || endpoint == item.end() || key == item.end() || !name->is_string() ||
        !endpoint->is_string() || !key->is_string()) {
      continue;
    }
    peers.push_back(
        {name->get<std::string>(), endpoint->get<std::string>(), key->get<std::string>()});
  }
  return peers;
}

std::error_code PeerStore::save(const std::vector<PairedPeer>& peers,
                                const std::filesystem::path& to, const StoreEnv* env) {
  nlohmann::json document = nlohmann::json::array();
  for (const auto& peer : peers) {
    document.push_back({{"name", peer.name}, {"endpoint", peer.endpoint}, {"key", peer.key}});
  }
  // Created 0600 before the rename: the keys are never readable by others, even briefly.
  return (env ? *env : *StoreEnv::plain())
      .write(to, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::error_code PeerStore::pair(const PairedPeer& peer, const std::filesystem::path& in,
                                const StoreEnv* env) {
  auto peers = load(in);
  // Erasing every same-name entry first keeps at most one entry per name ignoring case, and the
  // sort keeps the file in name order.
  std::erase_if(peers, [&](const PairedPeer& p) { return sameName(p.name, peer.name); });
  peers.push_back(peer);
  sortByName(peers);
  return save(peers, in, env);
}

std::error_code PeerStore::unpair(const std::string& name, const std::filesystem::path& in,
                                  const StoreEnv* env) {
  auto peers = load(in);
  std::erase_if(peers, [&](const PairedPeer& p) { return sameName(p.name, name); });
  return save(peers, in, env);
}

}  // namespace zulmo
