#pragma once
// AvahiDnsSd: DnsSd through the system's mDNS daemon (avahi-daemon, over the system bus), with
// libavahi-client on Avahi's threaded poll: one thread of its own, started by the constructor and
// joined by the destructor; every handler runs on it.
//
// The client is made so that a missing daemon is not an error: it waits for the daemon, and when
// the daemon goes away the client is made again and waits. Browsing and the announcement are
// remembered and set up again each time the daemon (re)appears.

#include <memory>
#include <optional>
#include <string>

#include "mcpkit/mesh/dns_sd.h"

namespace zulmo {

class AvahiDnsSd : public DnsSd {
 public:
  // `serviceType` as "_zulmo._tcp". Throws std::runtime_error when Avahi's poll cannot start.
  explicit AvahiDnsSd(std::string serviceType);
  ~AvahiDnsSd() override;
  AvahiDnsSd(const AvahiDnsSd&) = delete;
  AvahiDnsSd& operator=(const AvahiDnsSd&) = delete;

  void setHandlers(ResultsHandler results, AvailabilityHandler availability) override;
  void startBrowsing() override;
  void stopBrowsing() override;
  void advertise(std::string name, std::optional<std::string> url) override;
  void stopAdvertising() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zulmo
