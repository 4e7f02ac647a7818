#pragma once
// NetworkStatusSource: what network_info needs to know about this machine's connection.
//
// Readings are independent, never throw and may block briefly (they read small files and ask the
// kernel): callers run them on the blocking pool. They may be taken from several threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zulmo {

// One entry of the interface address list, in the order the system lists them.
struct InterfaceAddress {
  enum class Family { none, ipv4, ipv6, other };

  std::string interface;
  Family family = Family::none;  // none: the entry carries no address
  // The address as numeric text (zone suffix included, if the system adds one); nothing when the
  // conversion failed.
  std::optional<std::string> numericHost;
  bool loopback = false;  // the interface is the machine's own loopback

  bool operator==(const InterfaceAddress&) const = default;
};

struct WifiReading {
  std::optional<std::string> ssid;  // nothing when not associated or not readable
  std::int64_t signalDbm = 0;       // 0 when unknown
};

class NetworkStatusSource {
 public:
  virtual ~NetworkStatusSource() = default;

  // The interface that carries the default route; nothing without one.
  virtual std::optional<std::string> primaryInterface() const = 0;
  // Every address of every interface; nothing when the list cannot be read.
  virtual std::optional<std::vector<InterfaceAddress>> addresses() const = 0;
  // The default wireless interface's state; nothing when the machine has no wireless interface.
  virtual std::optional<WifiReading> wifi() const = 0;
};

}  // namespace zulmo
