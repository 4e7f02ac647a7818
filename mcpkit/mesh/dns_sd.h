#pragma once
// DnsSd: the port MeshDiscovery finds and announces computers through (DNS-SD over mDNS). The
// system's implementation is AvahiDnsSd; tests give a fake.
//
// The handlers are called on the implementation's own thread, one at a time, never after the
// object is destroyed; the operations may be called from any thread but not from a handler.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/mesh/nearby.h"

namespace zulmo {

class DnsSd {
 public:
  // The complete current set of advertisements of the browsed type, this process's own left out.
  using ResultsHandler = std::function<void(std::vector<BrowseResult>)>;
  // Whether the mDNS daemon is there; while it is not, nothing is found or announced, and both
  // resume by themselves when it comes back.
  using AvailabilityHandler = std::function<void(bool)>;

  virtual ~DnsSd() = default;

  // Set once, before anything is started; the availability handler is told at once when the
  // daemon is missing.
  virtual void setHandlers(ResultsHandler results, AvailabilityHandler availability) = 0;
  virtual void startBrowsing() = 0;  // does nothing while browsing
  virtual void stopBrowsing() = 0;   // reports an empty set
  // Announces `name` with the TXT value "url" when given; replaces an earlier announcement.
  virtual void advertise(std::string name, std::optional<std::string> url) = 0;
  virtual void stopAdvertising() = 0;
};

}  // namespace zulmo
