#pragma once
// LinuxNetworkStatusSource: the connection as the kernel reports it, read without root.
//
// - primary interface: the IPv4 default route of proc/net/route with the lowest metric (a route
//   that is up, destination and mask 0); without one, the IPv6 default route of
//   proc/net/ipv6_route (up, not a reject route, not on the loopback interface).
// - addresses: getifaddrs, each converted with getnameinfo (numeric host); always the live system.
// - Wi-Fi: wireless interfaces are those of sys/class/net with a "wireless" or "phy80211" entry;
//   the default one is the primary interface when it is wireless, else the first by name. Its
//   signal is the level of proc/net/wireless when it is negative (dBm); its network name comes from
//   the kernel's wireless extensions (SIOCGIWESSID), asked on the live system only.
//
// Files are read below a root folder, "/" for the running system; tests pass a folder that holds
// small copies of them.

#include <filesystem>

#include "mcpkit/integrations/network/network_status_source.h"

namespace zulmo {

class LinuxNetworkStatusSource : public NetworkStatusSource {
 public:
  explicit LinuxNetworkStatusSource(std::filesystem::path root = "/");

  std::optional<std::string> primaryInterface() const override;
  std::optional<std::vector<InterfaceAddress>> addresses() const override;
  std::optional<WifiReading> wifi() const override;

 private:
  bool live() const;

  std::filesystem::path root_;
};

}  // namespace zulmo
