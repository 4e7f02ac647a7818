/*
 * Keeps the list of computers found on the network and this computer's announcement, over a DnsSd
 * port made on first use. The start and stop methods record the wanted state under the mutex and
 * then call the port outside it. The port's handlers, on its own thread, replace or clear the list
 * and the daemon flag under the same mutex. The self name is fixed by whichever comes first, the
 * first port() call or ensureSelfName(), and is passed to discoveredPeers with each report.
 */
#include "mcpkit/mesh/mesh_discovery.h"

#include <utility>

namespace zulmo {

MeshDiscovery::MeshDiscovery(std::function<std::string()> selfName,
                             std::function<std::unique_ptr<DnsSd>()> makeDnsSd)
    : makeSelfName_(std::move(selfName)), makeDnsSd_(std::move(makeDnsSd)) {}

MeshDiscovery::~MeshDiscovery() { dnsSd_.reset(); }

DnsSd* MeshDiscovery::port() {
  // Runs only once, even when making the port fails. After a failure every later call returns
  // null, and problem() keeps giving kNoDaemon.
  std::call_once(made_, [this] {
    auto name = announcedName(makeSelfName_());
    {
      std::lock_guard lock(mutex_);
      selfName_ = std::move(name);
    }
    std::unique_ptr<DnsSd> made;
    try {
      made = makeDnsSd_();
    } catch (const std::exception&) {
      made.reset();
    }
    if (!made) {
      availabilityChanged(false);
      return;
    }
    // Handlers are set before the port is stored, so before anything is started on it, as DnsSd
    // requires.
    made->setHandlers([this](std::vector<BrowseResult> results) { resultsChanged(results); },
                      [this](bool available) { availabilityChanged(available); });
    dnsSd_ = std::move(made);
  });
  return dnsSd_.get();
}

std::string MeshDiscovery::selfName() const {
  std::lock_guard lock(mutex_);
  return selfName_;
}

std::string MeshDiscovery::ensureSelfName() {
  {
    std::lock_guard lock(mutex_);
    if (!selfName_.empty()) return selfName_;
  }
  // Asked outside the lock because it may block. If port() set a name in the meantime, that name
  // is kept.
  auto name = announcedName(makeSelfName_());
  std::lock_guard lock(mutex_);
  if (selfName_.empty()) selfName_ = std::move(name);
  return selfName_;
}

void MeshDiscovery::startBrowsing() {
  {
    std::lock_guard lock(mutex_);
    if (browsing_) return;
    browsing_ = true;
  }
  if (auto* dns = port()) dns->startBrowsing();
}

void MeshDiscovery::startAdvertising(std::optional<std::string> endpoint) {
  // An empty endpoint is treated as none, so no empty "url" is announced.
  if (endpoint && endpoint->empty()) endpoint.reset();
  {
    std::lock_guard lock(mutex_);
    advertising_ = true;
  }
  // There is no early return while advertising: each call announces again, replacing the earlier
  // name and URL.
  if (auto* dns = port()) dns->advertise(selfName(), std::move(endpoint));
}

void MeshDiscovery::stopAdvertising() {
  {
    std::lock_guard lock(mutex_);
    if (!advertising_) return;
    advertising_ = false;
  }
  if (auto* dns = port()) dns->stopAdvertising();
}

void MeshDiscovery::stopBrowsing() {
  {
    std::lock_guard lock(mutex_);
    if (!browsing_) return;
    browsing_ = false;
    // The list is cleared at once rather than when the port reports its empty set.
    latest_.clear();
  }
  if (auto* dns = port()) dns->stopBrowsing();
}

void MeshDiscovery::stop() {
  stopAdvertising();
  stopBrowsing();
}

std::vector<DiscoveredPeer> MeshDiscovery::peers() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

bool MeshDiscovery::browsing() const {
  std::lock_guard lock(mutex_);
  return browsing_;
}

bool MeshDiscovery::advertising() const {
  std::lock_guard lock(mutex_);
  return advertising_;
}

std::optional<std::string> MeshDiscovery::problem() const {
  std::lock_guard lock(mutex_);
  if (daemonAvailable_) return std::nullopt;
  return std::string(kNoDaemon);
}

void MeshDiscovery::resultsChanged(std::vector<BrowseResult> results) {
  std::lock_guard lock(mutex_);
  auto peers = discoveredPeers(results, selfName_);
  // A report that was under way when browsing stopped must not bring the list back.
  if (browsing_) latest_ = std::move(peers);
}

void MeshDiscovery::availabilityChanged(bool available) {
  std::lock_guard lock(mutex_);
  daemonAvailable_ = available;
  // With no daemon nothing can be found, so the list is emptied. daemonAvailable_ starts true, so
  // problem() gives nothing until a false arrives.
  if (!available) latest_.clear();
}

}  // namespace zulmo
