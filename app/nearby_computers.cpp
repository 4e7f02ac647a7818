/*
 * Keeps the controller's Nearby Computers fields in step with the discovery object and peers.json.
 * update() decides from the controller fields, the watcher count and the public address whether to
 * browse and whether to announce. It remembers the announced address in advertised_, so a repeated
 * call changes nothing. pair() and unpair() write the file on the stores lane, reread it there and
 * hand the list to showPaired(), which derives pairAgain through addressAllowed() and announces
 * only on change. refreshPairingCode() takes a name from the mesh, else from the system bus,
 * before building the code.
 */
#include "app/nearby_computers.h"

#include <algorithm>
#include <utility>

#include "app/server_controller.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/mesh/host_name.h"
#include "mcpkit/mesh/mesh_discovery.h"
#include "mcpkit/mesh/nearby.h"
#include "mcpkit/mesh/peer_address.h"
#include "mcpkit/mesh/peer_store.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/relay/relay_endpoint.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

NearbyComputers::NearbyComputers(ControllerLinks links, std::shared_ptr<MeshDiscovery> mesh,
                                 std::shared_ptr<Settings> settings,
                                 std::filesystem::path peersFile,
                                 std::function<std::optional<std::string>()> publicAddress,
                                 boost::asio::any_io_executor network)
    : links_(std::move(links)),
      mesh_(std::move(mesh)),
      settings_(std::move(settings)),
      peersFile_(std::move(peersFile)),
      publicAddress_(std::move(publicAddress)),
      network_(std::move(network)) {}

void NearbyComputers::watch(bool on) {
  // Counts open watchers, clamped at zero: from 0, watch(false) stays 0, and one later watch(true)
  // gives 1 and starts browsing.
  watchers_ = std::max(0, watchers_ + (on ? 1 : -1));
  update();
}

void NearbyComputers::refresh() {
  if (mesh_) {
    // discoveredPeers goes through links_.assign with its field id, while nearbyProblem is written
    // directly and has no ControllerField of its own here.
    links_.assign(links_.fields.discoveredPeers, mesh_->peers(), ControllerField::discoveredPeers);
    links_.fields.nearbyProblem = mesh_->problem();
  }
  // The paired list is reread from the file even without a discovery object.
  loadPaired();
}

void NearbyComputers::update() {
  if (!mesh_) return;
  const auto& fields = links_.fields;
  // Nothing is looked for while the integration is off, whoever looks at the list.
  if (fields.meshEnabled && (fields.isRunning || watchers_ > 0)) {
    mesh_->startBrowsing();
  } else {
    mesh_->stopBrowsing();
  }
  // Announced only with an address to be reached at: finding a computer that cannot be called
  // helps nobody.
  std::optional<std::string> address;
  // The public address is asked for only while a relay identity exists and is enabled; otherwise
  // address stays empty and any announcement is stopped below.
  if (fields.relayIdentity && fields.relayIdentity->enabled) address = publicAddress_();
  if (fields.meshEnabled && fields.meshAdvertise && fields.isRunning && address) {
    // advertised_ holds an optional inside an optional, and an empty outer one means not
    // announcing. Advertising restarts only when the address differs from the announced one, so a
    // repeated update() with the same address calls nothing.
    if (advertised_ != std::optional(address)) {
      mesh_->startAdvertising(address);
      advertised_ = address;
    }
  } else if (advertised_) {
    mesh_->stopAdvertising();
    advertised_.reset();
  }
}

Task<void> NearbyComputers::pair(std::string pasted, std::string chosenName) {
  links_.setLastError(std::nullopt);
  std::optional<PairedPeer> peer;
  // Copied into the coroutine frame; the blocking lambdas below capture this copy by reference
  // while the frame waits on them.
  const auto file = peersFile_;
  if (auto code = decodePairingCode(pasted)) {
    // A chosen name must match the code's own name, so a code for one computer cannot renew
    // another's entry; an empty chosenName accepts any code.
    if (!chosenName.empty() && !sameName(code->name, chosenName)) {
      links_.setLastError("That pairing code is for \"" + printableText(code->name) + "\", not \"" +
                          printableText(chosenName) + "\".");
      co_return;
    }
    peer = PairedPeer{std::move(code->name), std::move(code->endpoint), std::move(code->key)};
  } else if (auto key = pastedKey(pasted); key && !chosenName.empty()) {
    // The file decides which pairing a key renews: it may have changed since it was last read.
    const auto stored = co_await runBlocking([&file] { return PeerStore::load(file); });
    // A bare key only renews an existing pairing: it keeps the stored entry's name and endpoint
    // and swaps in the new key.
    const auto found = std::find_if(stored.begin(), stored.end(), [&](const PairedPeer& p) {
      return sameName(p.name, chosenName);
    });
    if (found != stored.end()) peer = PairedPeer{found->name, found->endpoint, std::move(*key)};
  }
  if (!peer) {
    links_.setLastError(std::string(ServerController::kNeedsPairingCode));
    co_return;
  }
  // Checked for both paths, so a renewal whose stored endpoint is no longer allowed is refused
  // too.
  if (!addressAllowed(peer->endpoint)) {
    links_.setLastError(std::string(ServerController::kPairingAddressRefused));
    co_return;
  }
  // Write and reread run together on the stores lane; on a failed write the error is shown, but so
  // is the list reread, keeping the window equal to the file.
  auto [error, peers] = co_await runBlocking(BlockingLane::stores, [&peer, &file] {
    auto written = PeerStore::pair(*peer, file);
    return std::pair(written, PeerStore::load(file));
  });
  if (error) links_.setLastError(error.message());
  showPaired(std::move(peers));
}

Task<std::error_code> NearbyComputers::unpair(std::string name) {
  links_.setLastError(std::nullopt);
  const auto file = peersFile_;
  auto [error, peers] = co_await runBlocking(BlockingLane::stores, [&name, &file] {
    auto written = PeerStore::unpair(name, file);
    return std::pair(written, PeerStore::load(file));
  });
  if (error) links_.setLastError(error.message());
  showPaired(std::move(peers));
  // The error is also returned for callers that act on the result.
  co_return error;
}

std::optional<std::string> NearbyComputers::pairingCode(const std::string& name) const {
  const auto address = publicAddress_();
  // No code without both a public address and a token.
  if (!address || links_.fields.token.empty()) return std::nullopt;
  return encodePairingCode({name, *address, links_.fields.token});
}

Task<void> NearbyComputers::refreshPairingCode() {
  std::string name;
  if (auto mesh = mesh_) {
    auto asking = runBlocking([mesh] { return mesh->ensureSelfName(); });
    name = co_await std::move(asking);
  }
  // Falls back to the computer's name from the system bus when there is no mesh or it gave an
  // empty name.
  if (name.empty()) {
    auto asking = runBlocking([network = network_] {
      return announcedName(computerName(DBusService::of(network).bus(DBusConnection::Bus::system)));
    });
    name = co_await std::move(asking);
  }
  links_.assign(links_.fields.pairingCode, pairingCode(name), ControllerField::pairingCode);
}

bool NearbyComputers::addressAllowed(std::string_view endpoint) const {
  // Settings that do not parse to a RelayEndpoint refuse every address.
  const auto relay = RelayEndpoint::fromSettings(*settings_);
  const auto* parsed = std::get_if<RelayEndpoint>(&relay);
  return parsed != nullptr && peerAddressAllowed(endpoint, *parsed);
}

std::vector<std::string> NearbyComputers::pairAgain(const std::vector<PairedPeer>& peers) const {
  std::vector<std::string> names;
  for (const auto& peer : peers) {
    if (!addressAllowed(peer.endpoint)) names.push_back(peer.name);
  }
  return names;
}

// Reads the file on the calling thread, unlike pair() and unpair().
void NearbyComputers::loadPaired() { showPaired(PeerStore::load(peersFile_)); }

void NearbyComputers::showPaired(std::vector<PairedPeer> peers) {
  auto again = pairAgain(peers);
  auto& fields = links_.fields;
  if (peers == fields.pairedPeers && again == fields.pairAgain) return;
  // Announced with the list it belongs to, also when only it changed (the last peer to pair
  // again unpaired leaves both lists empty).
  fields.pairedPeers = std::move(peers);
  fields.pairAgain = std::move(again);
  links_.announce(ControllerField::pairedPeers);
}

}  // namespace zulmo
