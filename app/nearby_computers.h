#pragma once
// NearbyComputers: the controller's side of the Nearby Computers integration. It looks for other
// computers and announces this one (MeshDiscovery) while the switches, the server and the public
// address say so, keeps the paired computers of peers.json, pairs and unpairs, and gives this
// computer's pairing code. Its results are fields of the controller (discoveredPeers,
// nearbyProblem, pairedPeers, pairAgain, pairingCode); the controller forwards to it.
//
// Threading: the controller's strand, as the controller's own operations; peers.json is written
// on the stores lane.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app/controller_links.h"
#include "mcpkit/core/task.h"

namespace zulmo {

class MeshDiscovery;
class Settings;

class NearbyComputers {
 public:
  // `publicAddress` gives this computer's public address while it has one (announced, and in
  // its pairing code); `network` reaches the system bus for the computer's name.
  NearbyComputers(ControllerLinks links, std::shared_ptr<MeshDiscovery> mesh,
                  std::shared_ptr<Settings> settings, std::filesystem::path peersFile,
                  std::function<std::optional<std::string>()> publicAddress,
                  boost::asio::any_io_executor network);

  // The discovery object; null when there is none.
  const std::shared_ptr<MeshDiscovery>& mesh() const { return mesh_; }
  const std::filesystem::path& peersFile() const { return peersFile_; }

  // See ServerController: watchNearby, refreshNearby, pair, unpair, pairingCode,
  // refreshPairingCode, peerAddressAllowed.
  void watch(bool on);
  void refresh();
  Task<void> pair(std::string pasted, std::string chosenName);
  Task<std::error_code> unpair(std::string name);
  std::optional<std::string> pairingCode(const std::string& name) const;
  Task<void> refreshPairingCode();
  bool addressAllowed(std::string_view endpoint) const;

  // Starts or stops browsing and the announcement to match the server, the switches, the public
  // address and the watchers; call after any of them changed.
  void update();
  // pairedPeers and pairAgain read from peers.json.
  void loadPaired();

 private:
  // pairedPeers = `peers` (as just read from peers.json), with pairAgain, announced when changed.
  void showPaired(std::vector<PairedPeer> peers);
  // The names of the entries whose address a key may not go to now.
  std::vector<std::string> pairAgain(const std::vector<PairedPeer>& peers) const;

  ControllerLinks links_;
  std::shared_ptr<MeshDiscovery> mesh_;
  std::shared_ptr<Settings> settings_;
  std::filesystem::path peersFile_;
  std::function<std::optional<std::string>()> publicAddress_;
  boost::asio::any_io_executor network_;
  int watchers_ = 0;
  std::optional<std::optional<std::string>> advertised_;  // the "url" announced, while announcing
};

}  // namespace zulmo
