/*
 * Tests NetworkProvider's two tools, network_info and check_process, with fake network and process
 * sources. Each call runs the provider's task to completion through test::runTask and compares the
 * first text block. Successful results are JSON with keys in sorted order; failures carry a
 * user-facing sentence. parseProcessList and commandFor are also checked directly as static
 * helpers.
 */
#include "mcpkit/integrations/network/network_provider.h"

#include <map>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/async.h"

namespace zulmo {
namespace {

using Family = InterfaceAddress::Family;

// Returns each field as set. entries defaults to an empty list rather than nullopt, so a readable
// but empty address list is the default and reset() makes it unreadable.
struct FakeNetwork : NetworkStatusSource {
  std::optional<std::string> primary;
  std::optional<std::vector<InterfaceAddress>> entries = std::vector<InterfaceAddress>{};
  std::optional<WifiReading> wifiReading;

  std::optional<std::string> primaryInterface() const override { return primary; }
  std::optional<std::vector<InterfaceAddress>> addresses() const override { return entries; }
  std::optional<WifiReading> wifi() const override { return wifiReading; }
};

// With throws set, list raises instead of returning listing. executablePath gives nullopt for any
// pid not in paths.
struct FakeProcesses : ProcessTable {
  Listing listing;
  std::map<std::int64_t, std::string> paths;
  bool throws = false;

  Task<Listing> list() const override {
    if (throws) throw std::runtime_error("no process table");
    co_return listing;
  }
  std::optional<std::string> executablePath(std::int64_t pid) const override {
    const auto it = paths.find(pid);
    if (it == paths.end()) return std::nullopt;
    return it->second;
  }
};

InterfaceAddress address(std::string interface, Family family, std::optional<std::string> host,
                         bool loopback = false) {
  return {std::move(interface), family, std::move(host), loopback};
}

ToolResult call(NetworkProvider& provider, const std::string& tool, JSONObject arguments = {}) {
  return test::runTask(provider.call(tool, std::move(arguments)));
}

// Yields an empty string when the result has no text block.
std::string text(const ToolResult& result) {
  return result.firstText() ? *result.firstText() : std::string();
}

// With a primary interface, only its entries count, taking the first IPv4 and the first
// non-link-local IPv6 address. Without one, every non-loopback interface counts. In these cases
// online is true only when there is a primary interface with a reported address. A zone suffix
// like %en0 is cut, names must match exactly (eth0.5 is not eth0), and a Wi-Fi signal of 0 leaves
// out both wifi keys.
TEST(NetworkProviderTest, NetworkInfoCases) {
  const auto lo4 = address("lo", Family::ipv4, "127.0.0.1", true);
  const auto lo6 = address("lo", Family::ipv6, "::1", true);
  struct Case {
    const char* label;
    std::optional<std::string> primary;
    std::optional<std::vector<InterfaceAddress>> entries;
    std::optional<WifiReading> wifi;
    const char* json;
  };
  const Case cases[] = {
      {"primary interface only", "eth0",
       std::vector{lo4, address("eth0", Family::ipv4, "192.168.1.20"),
                   address("wlan0", Family::ipv4, "10.0.0.5"),
                   address("eth0", Family::ipv6, "2001:db8::20")},
       std::nullopt,
       R"({"interface":"eth0","ipv4":"192.168.1.20","ipv6":"2001:db8::20","online":true})"},
      {"no primary interface: every interface but loopback, offline", std::nullopt,
       std::vector{lo4, lo6, address("wlan0", Family::ipv4, "10.0.0.5")}, std::nullopt,
       R"({"ipv4":"10.0.0.5","online":false})"},
      {"no primary interface and only loopback", std::nullopt, std::vector{lo4, lo6}, std::nullopt,
       R"({"online":false})"},
      {"only a link-local IPv6 address", "eth0",
       std::vector{address("eth0", Family::ipv6, "fe80::1%eth0"),
                   address("eth0", Family::ipv6, "FE80::2")},
       std::nullopt, R"({"interface":"eth0","online":false})"},
      {"zone suffix cut", "en0", std::vector{address("en0", Family::ipv6, "2001:db8::1%en0")},
       std::nullopt, R"({"interface":"en0","ipv6":"2001:db8::1","online":true})"},
      {"first of each family, entries without usable address skipped", "eth0",
       std::vector{
           address("eth0", Family::none, std::nullopt),
           address("eth0", Family::other, "00:11:22:33:44:55"),
           address("eth0", Family::ipv4, std::nullopt), address("eth0", Family::ipv4, "192.0.2.1"),
           address("eth0", Family::ipv4, "192.0.2.2"), address("eth0", Family::ipv6, "fe80::9"),
           address("eth0", Family::ipv6, "2001:db8::a"),
           address("eth0", Family::ipv6, "2001:db8::b")},
       std::nullopt,
       R"({"interface":"eth0","ipv4":"192.0.2.1","ipv6":"2001:db8::a","online":true})"},
      {"interface names match exactly", "eth0",
       std::vector{address("eth0.5", Family::ipv4, "192.0.2.7")}, std::nullopt,
       R"({"interface":"eth0","online":false})"},
      {"address list unreadable", "eth0", std::nullopt, std::nullopt,
       R"({"interface":"eth0","online":false})"},
      {"Wi-Fi name and signal", "wlan0", std::vector{address("wlan0", Family::ipv4, "10.0.0.5")},
       WifiReading{"Home / Office", -61},
       R"({"interface":"wlan0","ipv4":"10.0.0.5","online":true,"wifi_signal_dbm":-61,"wifi_ssid":"Home / Office"})"},
      {"Wi-Fi signal 0 left out, not associated", "eth0",
       std::vector{address("eth0", Family::ipv4, "192.0.2.1")}, WifiReading{std::nullopt, 0},
       R"({"interface":"eth0","ipv4":"192.0.2.1","online":true})"},
  };
  // A fresh fake and provider per case, so no case sees another's data.
  for (const auto& c : cases) {
    auto network = std::make_shared<FakeNetwork>();
    network->primary = c.primary;
    network->entries = c.entries;
    network->wifiReading = c.wifi;
    NetworkProvider provider(network, std::make_shared<FakeProcesses>());
    const auto result = call(provider, "network_info");
    EXPECT_FALSE(result.failed()) << c.label;
    EXPECT_EQ(text(result), c.json) << c.label;
  }
}

// Each line is pid, CPU percent, memory percent and command, split by runs of spaces. The command
// keeps its inner spaces but loses outer ones. A sign, a leading or trailing dot, or an exponent
// is accepted in the numbers. Lines failing any rule are dropped silently, and the rest keep their
// input order.
TEST(NetworkProviderTest, ParsesProcessListLines) {
  const auto parsed = NetworkProvider::parseProcessList(
      "    1  0.0  0.1 systemd\n"
      "\n"
      "  812 12.5  3.0 /Applications/Blender.app/Contents/MacOS/Blender\n"
      "  900  0.0  0.0   /opt/My Render Tool/bin/render  \n"
      "+901 -1.5 1e2 odd but numbers\n"
      "  902  0.0  0.0\n"    // three parts
      "  903  0.0  0.0  \n"  // the fourth part is one space: an empty command
      "  909  0.0  0.0 \n"   // nothing after the third separator: three parts
      "abc 0.0 0.0 name\n"   // pid not an integer
      "904 0.0. 0.0 name\n"  // not a number
      "905 nan 0.0 name\n"   // not a decimal number
      "906 0x1 0.0 name\n"   // not a decimal number
      "99999999999999999999 0.0 0.0 overflow\n"
      "907\t0.0 0.0 tabbed\n"  // tabs do not separate
      "908 .5 5. last-without-newline");
  // 1e2 parses as 100.0, .5 as 0.5 and 5. as 5.0; pid 903 survives with an empty command.
  const std::vector<ProcInfo> expected = {
      {1, 0.0, 0.1, "systemd"},
      {812, 12.5, 3.0, "/Applications/Blender.app/Contents/MacOS/Blender"},
      {900, 0.0, 0.0, "/opt/My Render Tool/bin/render"},
      {901, -1.5, 100.0, "odd but numbers"},
      {903, 0.0, 0.0, ""},
      {908, 0.5, 5.0, "last-without-newline"},
  };
  EXPECT_EQ(parsed, expected);
}

// In these cases the path replaces the listed name when its file name starts with that name, so
// the cut-short zulmo-render-wo still matches zulmo-render-worker. Otherwise, with no path, or
// with an empty listed name, the listed name stays.
TEST(NetworkProviderTest, CommandIsTheFullPathOfTheListedProgram) {
  struct Case {
    const char* listed;
    std::optional<std::string> path;
    const char* command;
  };
  const Case cases[] = {
      {"zulmo-render-wo", "/opt/tools/zulmo-render-worker", "/opt/tools/zulmo-render-worker"},
      {"node", "/usr/bin/node", "/usr/bin/node"},
      {"render.sh", "/usr/bin/bash", "render.sh"},  // a script: its interpreter is not it
      {"Web Content", "/usr/lib/firefox/firefox", "Web Content"},  // a renamed process
      {"kworker/0:1", std::nullopt, "kworker/0:1"},                // nothing to read
      {"", "/usr/bin/true", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkProvider::commandFor(c.listed, c.path), c.command) << c.listed;
  }
}

// The name is trimmed ("  blender\n" becomes "blender") and matched case-insensitively against
// each command. Pid 100 matches through its path, 101 through its listed name, and 104 only
// through the end of its path. Matches keep listing order. A blank, non-string or missing name
// fails with one message.
TEST(NetworkProviderTest, CheckProcessCases) {
  auto processes = std::make_shared<FakeProcesses>();
  processes->listing.output =
      "  100  1.0  0.5 Blender\n"
      "  101 45.2 12.0 Blender\n"
      "  102  0.0  0.1 node\n"
      "  103  0.0  0.0 My Render Tool\n"
      "  104  2.0  0.2 zulmo-long-proc\n";
  processes->paths = {{100, "/Applications/Blender.app/Contents/MacOS/Blender"},
                      {103, "/opt/My Render Tool/My Render Tool"},
                      {104, "/tmp/x/zulmo-long-process-name-sleeper"}};
  NetworkProvider provider(std::make_shared<FakeNetwork>(), processes);

  struct Case {
    JSONObject arguments;
    bool failed;
    const char* text;
  };
  const Case cases[] = {
      {{{"name", "  blender\n"}},
       false,
       R"({"matches":[{"command":"/Applications/Blender.app/Contents/MacOS/Blender","cpu_percent":1.0,"mem_percent":0.5,"pid":100},{"command":"Blender","cpu_percent":45.2,"mem_percent":12.0,"pid":101}],"name":"blender","running":true})"},
      {{{"name", "render tool"}},
       false,
       R"({"matches":[{"command":"/opt/My Render Tool/My Render Tool","cpu_percent":0.0,"mem_percent":0.0,"pid":103}],"name":"render tool","running":true})"},
      {{{"name", "process-name-sleeper"}},
       false,
       R"({"matches":[{"command":"/tmp/x/zulmo-long-process-name-sleeper","cpu_percent":2.0,"mem_percent":0.2,"pid":104}],"name":"process-name-sleeper","running":true})"},
      {{{"name", "photoshop"}}, false, R"({"matches":[],"name":"photoshop","running":false})"},
      {{{"name", "   "}}, true, "check_process needs a \"name\" to look for."},
      {{{"name", 42}}, true, "check_process needs a \"name\" to look for."},
      {{}, true, "check_process needs a \"name\" to look for."},
  };
  for (const auto& c : cases) {
    const auto result = call(provider, "check_process", c.arguments);
    EXPECT_EQ(result.failed(), c.failed) << c.text;
    EXPECT_EQ(text(result), c.text);
  }
}

TEST(NetworkProviderTest, ProcessListerFailures) {
  struct Case {
    int status;
    bool throws;
  };
  // Any non-zero status, negative included, or a throwing lister gives the same failure, even
  // though the output holds a matching line.
  for (const Case c : {Case{1, false}, Case{-1, false}, Case{15, false}, Case{0, true}}) {
    auto processes = std::make_shared<FakeProcesses>();
    processes->listing = {c.status, "  100  1.0  0.5 Blender\n"};
    processes->throws = c.throws;
    NetworkProvider provider(std::make_shared<FakeNetwork>(), processes);
    const auto result = call(provider, "check_process", {{"name", "Blender"}});
    EXPECT_TRUE(result.failed()) << c.status;
    EXPECT_EQ(text(result), "This computer could not list its processes just now.");
  }
}

// Even with nothing readable, network_info still succeeds, while check_process fails.
TEST(NetworkProviderTest, EveryToolWithNothingToAsk) {
  auto network = std::make_shared<FakeNetwork>();
  network->entries.reset();  // no address list, no route, no wireless interface
  auto processes = std::make_shared<FakeProcesses>();
  processes->listing = {-1, ""};  // no process lister
  NetworkProvider provider(network, processes);
  struct Case {
    const char* tool;
    JSONObject arguments;
    bool failed;
    const char* text;
  };
  const Case cases[] = {
      {"network_info", {}, false, R"({"online":false})"},
      {"check_process",
       {{"name", "node"}},
       true,
       "This computer could not list its processes just now."},
  };
  for (const auto& c : cases) {
    const auto result = call(provider, c.tool, c.arguments);
    EXPECT_EQ(result.failed(), c.failed) << c.tool;
    EXPECT_EQ(text(result), c.text) << c.tool;
  }
}

TEST(NetworkProviderTest, ToolsAndUnknownNames) {
  NetworkProvider provider(std::make_shared<FakeNetwork>(), std::make_shared<FakeProcesses>());
  EXPECT_EQ(provider.name(), "network");
  EXPECT_EQ(provider.toolNames(), (std::vector<std::string>{"network_info", "check_process"}));
  // Every tool is marked read-only and neither destructive nor idempotent.
  for (const auto& tool : provider.tools()) {
    EXPECT_EQ(tool.annotations.readOnlyHint, true) << tool.name;
    EXPECT_FALSE(tool.annotations.destructiveHint || tool.annotations.idempotentHint) << tool.name;
  }
  // The provider reports permission granted without being asked.
  EXPECT_EQ(test::runTask(provider.permissionState()), PermissionState::granted);
  const auto result = call(provider, "ping_host");
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(text(result), "Unknown tool \"ping_host\".");
}

}  // namespace
}  // namespace zulmo
