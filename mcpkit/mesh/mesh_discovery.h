#pragma once
// MeshDiscovery: finds the other computers running Zulmo on this network and lets them find this
// one, as the DNS-SD service type "_zulmo._tcp" whose TXT value "url" is the address at which the
// computer can be asked to run tools (its public address). Finding a computer grants nothing:
// calling it needs its access key, which pairing adds.
//
// Thread-safety: every member may be called from any thread; the list is replaced whole under a
// lock whenever the browser reports, and emptied by stop().

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/mesh/dns_sd.h"
#include "mcpkit/mesh/nearby.h"

namespace zulmo {

class MeshDiscovery {
 public:
  static constexpr const char* kServiceType = "_zulmo._tcp";
  // Said where the list would be, while the mDNS daemon is not running.
  static constexpr const char* kNoDaemon =
      "Avahi is not running on this computer, so other computers on this network cannot be found "
      "and this one cannot be found by them. Start the avahi-daemon service; finding resumes by "
      "itself.";

  // `selfName` gives this computer's name as others see it (results of that name are never
  // listed); `makeDnsSd` the mDNS port. Both are called once, at the first start: a computer that
  // never looks for others never talks to the mDNS daemon.
  MeshDiscovery(std::function<std::string()> selfName,
                std::function<std::unique_ptr<DnsSd>()> makeDnsSd);
  ~MeshDiscovery();
  MeshDiscovery(const MeshDiscovery&) = delete;
  MeshDiscovery& operator=(const MeshDiscovery&) = delete;

  // Empty until the first start.
  std::string selfName() const;
  // The name, asked for now when nothing was started yet (blocks like computerName()); the mDNS
  // daemon is not contacted.
  std::string ensureSelfName();

  void startBrowsing();  // does nothing while browsing
  // (Re)starts the announcement; an absent or empty endpoint announces no "url".
  void startAdvertising(std::optional<std::string> endpoint);
  void stopAdvertising();
  // Stops browsing and empties the list at once; the announcement goes on.
  void stopBrowsing();
  // Stops both and empties the list at once.
  void stop();

  std::vector<DiscoveredPeer> peers() const;
  bool browsing() const;
  bool advertising() const;
  // Why nothing can be found right now (kNoDaemon), or nothing.
  std::optional<std::string> problem() const;

 private:
  // The port, made on first use; null when it could not be made.
  DnsSd* port();
  void resultsChanged(std::vector<BrowseResult> results);
  void availabilityChanged(bool available);

  std::function<std::string()> makeSelfName_;
  std::function<std::unique_ptr<DnsSd>()> makeDnsSd_;
  std::once_flag made_;
  mutable std::mutex mutex_;
  std::string selfName_;
  std::vector<DiscoveredPeer> latest_;
  bool browsing_ = false;
  bool advertising_ = false;
  bool daemonAvailable_ = true;
  // Last: destroyed first, so that no handler runs into the members above.
  std::unique_ptr<DnsSd> dnsSd_;
};

}  // namespace zulmo
