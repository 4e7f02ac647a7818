/*
 * Tests LinuxNetworkStatusSource against a fake filesystem root. Each case writes proc/net/route,
 * proc/net/ipv6_route, proc/net/wireless or sys/class/net folders under a TempDir and builds the
 * source on that path. The last test reads the live system through the default constructor.
 */
#include "mcpkit/integrations/network/linux_network_status_source.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Header row of the IPv4 route table; the cases include it, so the parser has to skip it.
constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Creates the parent folders first, since test::writeText is only given the file path.
void writeFile(const test::TempDir& root, const std::string& relative, const std::string& text) {
  std::filesystem::create_directories((root / relative).parent_path());
  test::writeText(root / relative, text);
}

// eth0 and wlan0 both have up default routes; eth0 wins on metric 100 against 600. The first eth0
// row is not a default route, and tun0 is skipped because its flags are 0000.
TEST(LinuxNetworkStatusSourceTest, PrimaryInterfaceFromTheDefaultRoute) {
  struct Case {
    const char* label;
    std::string route;
    std::string ipv6Route;
    std::optional<std::string> primary;
  };
  // A default entry on lo that must never be chosen; v6Eth is a default entry through eth1.
  const std::string v6Lo =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  const std::string v6Eth =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000400 00000001 00000000 00450003     eth1\n";
  // The IPv6 case only matters because its IPv4 file holds no default row. The no-default case
  // keeps just the header and the lo entry.
  const Case cases[] = {
      {"lowest metric of the up default routes",
       std::string(kRouteHeader) +
           "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
           "wlan0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
           "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
           "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n",  // down
       "", "eth0"},
      {"no IPv4 default route: the IPv6 one, never the loopback reject route",
       std::string(kRouteHeader) + "eth1\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       v6Lo + v6Eth, "eth1"},
      {"no default route at all", std::string(kRouteHeader), v6Lo, std::nullopt},
      {"no files", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    // Files are written only for non-empty text, so the "no files" case has neither route file.
    if (!c.route.empty()) writeFile(root, "proc/net/route", c.route);
    if (!c.ipv6Route.empty()) writeFile(root, "proc/net/ipv6_route", c.ipv6Route);
    EXPECT_EQ(LinuxNetworkStatusSource(root.path()).primaryInterface(), c.primary) << c.label;
  }
}

TEST(LinuxNetworkStatusSourceTest, WirelessInterfaceAndSignal) {
  const std::string wireless =
      "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
      " wlan0: 0000   54.  -56.  -256        0      0      0      0     12        0\n"
      " wlp2s0: 0000   70.  40.  0        0      0      0      0     12        0\n";
  {
    // Only eth0 exists, with no wireless marker folder, so no reading is returned.
    test::TempDir root;
    std::filesystem::create_directories(root / "sys/class/net/eth0");
    EXPECT_FALSE(LinuxNetworkStatusSource(root.path()).wifi().has_value()) << "no wireless";
  }
  {
    test::TempDir root;
    std::filesystem::create_directories(root / "sys/class/net/eth0");
    // Either a wireless or a phy80211 subfolder marks an interface as wireless; both are used
    // here.
    std::filesystem::create_directories(root / "sys/class/net/wlan0/wireless");
    std::filesystem::create_directories(root / "sys/class/net/wlp2s0/phy80211");
    writeFile(root, "proc/net/wireless", wireless);
    // No primary interface: the first wireless interface by name.
    const auto first = LinuxNetworkStatusSource(root.path()).wifi();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->signalDbm, -56);
    EXPECT_FALSE(first->ssid.has_value()) << "only asked of the live system";

    // The primary interface when it is wireless; a level that is not in dBm counts as unknown.
    writeFile(root, "proc/net/route",
              std::string(kRouteHeader) +
                  "wlp2s0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    // With wlp2s0 as primary its row is used, and its positive level 40 comes out as 0.
    const auto primary = LinuxNetworkStatusSource(root.path()).wifi();
    ASSERT_TRUE(primary.has_value());
    EXPECT_EQ(primary->signalDbm, 0);
  }
}

TEST(LinuxNetworkStatusSourceTest, LiveAddressesMarkTheLoopbackInterface) {
  const auto entries = LinuxNetworkStatusSource().addresses();
  ASSERT_TRUE(entries.has_value());
  const auto loopback = std::find_if(entries->begin(), entries->end(), [](const auto& entry) {
    return entry.family == InterfaceAddress::Family::ipv4 && entry.numericHost == "127.0.0.1";
  });
  ASSERT_NE(loopback, entries->end());
  EXPECT_TRUE(loopback->loopback);
}

}  // namespace
}  // namespace zulmo
