/*
 * Finds which network interface carries the default route and reads Wi-Fi details on Linux. Route
 * tables, the interface directory and the wireless levels are read as text files below root_, with
 * small parsers that skip any malformed field. addresses() asks getifaddrs about the running
 * kernel whatever root_ is. The SSID comes from an ioctl that wifi() uses only when root_ is "/".
 * wifi() relies on primaryInterface() to choose among several wireless interfaces.
 */
#include "mcpkit/integrations/network/linux_network_status_source.h"

// net/if.h before linux/wireless.h: the kernel header then leaves out what glibc defines.
#include <net/if.h>

#include <ifaddrs.h>
#include <linux/wireless.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

// Flag bits tested in the Flags column of both route tables.
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;

// A file that cannot be opened gives no lines, so each reader below then finds nothing.
std::vector<std::string> fileLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits on any whitespace, so a run of spaces or tabs between columns counts as one separator.
std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// At most 16 hex digits, so the value fits in a 64-bit unsigned long. "0064" gives 100, while
// empty text, a sign or a "0x" prefix gives nothing.
std::optional<unsigned long> hexNumber(const std::string& text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return value;
}

// A limit of 18 digits keeps the value below 10^18, which fits in a 64-bit unsigned long.
std::optional<unsigned long> decimalNumber(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value;
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ...
std::optional<std::string> ipv4DefaultRoute(const std::filesystem::path& file) {
  std::optional<std::string> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  const auto lines = fileLines(file);
  // Starts at 1 to skip the header line of proc/net/route.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = fields(lines[i]);
    if (f.size() < 8) continue;
    const auto destination = hexNumber(f[1]);
    const auto flags = hexNumber(f[3]);
    const auto metric = decimalNumber(f[6]);
    const auto mask = hexNumber(f[7]);
    if (!destination || !flags || !metric || !mask) continue;
    // A default route has destination 0 and mask 0, and it must also be up.
    if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0) continue;
    // The lowest metric wins and a tie keeps the first: default routes on eth0 with metric 100 and
    // wlan0 with metric 600 give eth0.
    if (*metric < bestMetric) {
      best = f[0];
      bestMetric = *metric;
    }
  }
  return best;
}

// destination prefix-length source prefix-length next-hop metric refcnt use flags interface
std::optional<std::string> ipv6DefaultRoute(const std::filesystem::path& file) {
  std::optional<std::string> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  // This table has no header, so every line is parsed; its metric is hex, unlike the decimal
  // metric column of the IPv4 table.
  for (const auto& line : fileLines(file)) {
    const auto f = fields(line);
    if (f.size() < 10) continue;
    const auto prefix = hexNumber(f[1]);
    const auto metric = hexNumber(f[5]);
    const auto flags = hexNumber(f[8]);
    if (!prefix || !metric || !flags) continue;
    // Thirty-two zeros with prefix length 0 is the ::/0 default route.
    if (f[0] != std::string(32, '0') || *prefix != 0) continue;
    // Routes that are down, reject routes and routes on lo are not taken as the default.
    if ((*flags & kRouteUp) == 0 || (*flags & kRouteReject) != 0 || f[9] == "lo") continue;
    if (*metric < bestMetric) {
      best = f[9];
      bestMetric = *metric;
    }
  }
  return best;
}

// " wlan0: 0000   54.  -56.  -256  ..." gives the level of wlan0: -56.
std::optional<double> wirelessLevel(const std::filesystem::path& file, const std::string& name) {
  for (const auto& line : fileLines(file)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto f = fields(line.substr(0, colon));
    // Only the text before the colon is the interface name, and it must equal `name` once
    // surrounding spaces are dropped.
    if (f.size() != 1 || f[0] != name) continue;
    const auto values = fields(line.substr(colon + 1));
    // values[2] is the level column; a matching line with fewer columns gives nothing, and later
    // lines are not tried.
    if (values.size() < 3) return std::nullopt;
    std::string level = values[2];
    // A trailing dot, as in "-56.", is removed so that stod consumes the whole text; leftover
    // characters or a non-finite value give nothing.
    if (!level.empty() && level.back() == '.') level.pop_back();
    try {
      std::size_t used = 0;
      const double value = std::stod(level, &used);
      if (used != level.size() || !std::isfinite(value)) return std::nullopt;
      return value;
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> essid(const std::string& name) {
  // The name and its terminating zero must fit in ifr_name; the zeroed request supplies that zero
  // after the copy.
  if (name.size() >= IFNAMSIZ) return std::nullopt;
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  // One byte longer than the largest ESSID and zeroed; the length the kernel reports is clamped to
  // the maximum before the string is built.
  char buffer[IW_ESSID_MAX_SIZE + 1] = {};
  iwreq request{};
  std::memcpy(request.ifr_name, name.data(), name.size());
  request.u.essid.pointer = buffer;
  request.u.essid.length = IW_ESSID_MAX_SIZE;
  if (::ioctl(socket.get(), SIOCGIWESSID, &request) != 0) return std::nullopt;
  const std::size_t length = std::min<std::size_t>(request.u.essid.length, IW_ESSID_MAX_SIZE);
  // An empty ESSID gives nothing, just as a failed ioctl does.
  if (length == 0) return std::nullopt;
  return std::string(buffer, length);
}

}  // namespace

LinuxNetworkStatusSource::LinuxNetworkStatusSource(std::filesystem::path root)
    : root_(std::move(root)) {}

bool LinuxNetworkStatusSource::live() const { return root_ == "/"; }

std::optional<std::string> LinuxNetworkStatusSource::primaryInterface() const {
  // IPv6 is consulted only when there is no IPv4 default route.
  if (auto v4 = ipv4DefaultRoute(root_ / "proc/net/route")) return v4;
  return ipv6DefaultRoute(root_ / "proc/net/ipv6_route");
}

std::optional<std::vector<InterfaceAddress>> LinuxNetworkStatusSource::addresses() const {
  ifaddrs* list = nullptr;
  // If getifaddrs fails the result is nothing rather than an empty list; otherwise the list is
  // freed once it has been copied.
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> entries;
  // Every entry is kept, including those without an address, which keep the default family and
  // host.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    InterfaceAddress address;
    address.interface = entry->ifa_name ? entry->ifa_name : "";
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    if (entry->ifa_addr != nullptr) {
      const int family = entry->ifa_addr->sa_family;
      address.family = family == AF_INET    ? InterfaceAddress::Family::ipv4
                       : family == AF_INET6 ? InterfaceAddress::Family::ipv6
                                            : InterfaceAddress::Family::other;
      // getnameinfo needs the length of the family's own address structure, and 1025 bytes is the
      // NI_MAXHOST size; when the lookup fails, numericHost keeps its default.
      if (family == AF_INET || family == AF_INET6) {
        char host[1025];
        const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(entry->ifa_addr, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) ==
            0) {
          address.numericHost = host;
        }
      }
    }
    entries.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return entries;
}

std::optional<WifiReading> LinuxNetworkStatusSource::wifi() const {
  std::vector<std::string> wireless;
  std::error_code error;
  // If the directory is missing, error is set and the loop body never runs, so the function
  // returns nothing.
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "sys/class/net", error)) {
    std::error_code ignored;
    // An interface counts as wireless if it has a wireless or a phy80211 entry.
    if (std::filesystem::exists(entry.path() / "wireless", ignored) ||
        std::filesystem::exists(entry.path() / "phy80211", ignored)) {
      wireless.push_back(entry.path().filename().string());
    }
  }
  if (wireless.empty()) return std::nullopt;
  // Sorting makes the choice stable: if the primary interface is not wireless, wlan0 and wlp2s0
  // give wlan0.
  std::sort(wireless.begin(), wireless.end());
  std::string name = wireless.front();
  if (const auto primary = primaryInterface();
      primary && std::find(wireless.begin(), wireless.end(), *primary) != wireless.end()) {
    name = *primary;
  }

  WifiReading reading;
  // The level is kept only when it is negative and above -1000; lround rounds half away from zero,
  // so -56.5 becomes -57.
  if (const auto level = wirelessLevel(root_ / "proc/net/wireless", name);
      level && *level < 0 && *level > -1000) {
    reading.signalDbm = std::lround(*level);
  }
  // The ESSID ioctl always reads the running kernel, so it is skipped under any other root.
  if (live()) reading.ssid = essid(name);
  return reading;
}

}  // namespace zulmo
