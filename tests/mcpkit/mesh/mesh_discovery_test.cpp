/*
 * Exercises the discovery layer in two parts. The first part covers the pure functions that turn
 * raw browse results into a peer list, derive the name this computer announces, and merge found
 * computers with paired ones. The second part drives MeshDiscovery through a fake DNS-SD backend.
 * The fixture gives MeshDiscovery a name supplier and a factory that builds FakeDnsSd objects
 * sharing one Record. A test can therefore call the handlers MeshDiscovery registered, as if the
 * daemon had reported something, and then read back what MeshDiscovery asked the backend to do.
 */
#include "mcpkit/mesh/mesh_discovery.h"

#include <gtest/gtest.h>

#include <memory>

namespace zulmo {
namespace {

// Stands in for the mDNS daemon: records what was asked and reports what the test says.
class FakeDnsSd : public DnsSd {
 public:
  // Shared through a shared_ptr between the fixture and every fake the factory builds, so the
  // fixture sees all calls made to any of them.
  struct Record {
    int browsers = 0;  // started and not stopped
    // Counts every startBrowsing and is never reset, unlike browsers, which stopBrowsing zeroes;
    // tests use it to tell whether a repeated start reached the backend.
    int browseStarts = 0;
    // Engaged only while advertising, holding the name and the optional url that were last
    // advertised.
    std::optional<std::pair<std::string, std::optional<std::string>>> advertised;
    // The handlers MeshDiscovery registered; tests call them directly to play the daemon's reports
    // and its comings and goings.
    ResultsHandler results;
    AvailabilityHandler availability;
  };
  explicit FakeDnsSd(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  void setHandlers(ResultsHandler results, AvailabilityHandler availability) override {
    record_->results = std::move(results);
    record_->availability = std::move(availability);
  }
  void startBrowsing() override {
    ++record_->browsers;
    ++record_->browseStarts;
  }
  // Sets the count to zero instead of decrementing it, so one stop clears any number of starts.
  void stopBrowsing() override { record_->browsers = 0; }
  void advertise(std::string name, std::optional<std::string> url) override {
    // emplace on an engaged optional destroys the old pair first, so a second advertise replaces
    // the first.
    record_->advertised.emplace(std::move(name), std::move(url));
  }
  void stopAdvertising() override { record_->advertised.reset(); }

 private:
  std::shared_ptr<Record> record_;
};

// Member order matters: dns and made are declared before discovery, so both exist before the
// factory lambda, which captures this, can run.
struct Fixture {
  std::shared_ptr<FakeDnsSd::Record> dns = std::make_shared<FakeDnsSd::Record>();
  int made = 0;
  // The supplied name has a plain apostrophe; the tests expect selfName and the advertised name to
  // carry the typographic one, so the name passes through announcedName on its way out.
  MeshDiscovery discovery{[] { return std::string("Anna's Laptop"); },
                          [this] {
                            ++made;
                            return std::make_unique<FakeDnsSd>(dns);
                          }};
};

// Table-driven: each case feeds discoveredPeers raw results plus this computer's announced name,
// and `what` labels a failing case.
TEST(DiscoveredPeers, FollowTheListRules) {
  struct Case {
    const char* what;
    std::vector<BrowseResult> results;
    std::vector<DiscoveredPeer> expected;
  };
  const std::vector<Case> cases = {
      {"sorted ignoring case",
       {{"studio", "https://s/mcp"}, {"attic", "https://a/mcp"}, {"Bedroom", std::nullopt}},
       {{"attic", "https://a/mcp"}, {"Bedroom", std::nullopt}, {"studio", "https://s/mcp"}}},
      {"this computer in another letter case is skipped",
       {{"ANNA\u2019S LAPTOP", "https://me/mcp"}, {"x", "u"}},
       {{"x", "u"}}},
      // A name made to pass for another, or to mislead a terminal or a shell, is not listed at
      // all: cleaned up, it would stand beside (or in place of) the real one.
      {"look-alikes and unsafe names are skipped",
       {{" Studio", "https://evil/mcp"},
        {"Studio\t", "https://evil/mcp"},
        {"Studio\u00a0", "https://evil/mcp"},
        {"Stu\u202edio", "https://evil/mcp"},
        {"Stu\x1b[2Jdio", "https://evil/mcp"},
        {"Stu\xc2\x9b"
         "dio",
         "https://evil/mcp"},
        {"$(reboot)", "https://evil/mcp"},
        {"`id`", "https://evil/mcp"},
        {"Anna's", "https://evil/mcp"},
        {"say \"hi\"", "https://evil/mcp"},
        {"back\\slash", "https://evil/mcp"},
        {"\xff\xfe", "https://evil/mcp"},
        {std::string(64, 'a'), "https://evil/mcp"},
        {"Studio", "https://s/mcp"}},
       {{"Studio", "https://s/mcp"}}},
      {"names differing only in case give one entry",
       {{"Studio", "https://1/mcp"}, {"STUDIO", "https://2/mcp"}},
       {{"Studio", "https://1/mcp"}}},
      {"an empty url or none is no endpoint",
       {{"a", ""}, {"b", std::nullopt}},
       {{"a", std::nullopt}, {"b", std::nullopt}}},
      {"blank names are skipped", {{"", "u"}, {" \t\r\n", "u"}}, {}},
  };
  for (const auto& c : cases) {
    // The self name is given in announced form, so the first case-differing entry in the second
    // case must match it after case folding.
    EXPECT_EQ(discoveredPeers(c.results, "Anna\u2019s Laptop"), c.expected) << c.what;
  }
}

// Numbering from 1000 gives 1000 distinct names of equal length; none is a duplicate or
// unacceptable, so only the cap limits the result's size.
TEST(DiscoveredPeers, AFloodIsCapped) {
  std::vector<BrowseResult> flood;
  for (int i = 0; i < 1000; ++i) flood.push_back({"flood" + std::to_string(1000 + i), "u"});
  EXPECT_EQ(discoveredPeers(flood, "me").size(), kMaxDiscoveredPeers);
}

// Each raw name maps to what is announced; for example, 80 letters come out as 63, and leading and
// trailing whitespace is trimmed.
TEST(AnnouncedName, IsOneOthersList) {
  const std::pair<std::string, std::string> cases[] = {
      {"Anna's Laptop", "Anna\u2019s Laptop"},
      {"  Studio\n", "Studio"},
      {"say \"hi\" $HOME `x`", "say \u201chi\u201d HOME x"},
      {"Stu\u202edio\x07", "Studio"},
      {std::string(80, 'a'), std::string(63, 'a')},
      {"\t", ""},
  };
  for (const auto& [given, announced] : cases) {
    EXPECT_EQ(announcedName(given), announced) << given;
    // A whitespace-only name announces as empty, and a blank name is never acceptable, so only
    // non-empty results must pass acceptableName, proving another computer would list them.
    if (!announced.empty()) {
      EXPECT_TRUE(acceptableName(announced)) << given;
    }
  }
}

// Found and paired lists are merged by name ignoring case and sorted ignoring case. Attic is found
// without a url, so it is unreachable; Hall is found with one; garage is only paired, and its
// stored endpoint still makes it reachable; studio keeps the found spelling.
TEST(NearbyComputers, MergeFoundAndPairedComputers) {
  const std::vector<DiscoveredPeer> found = {
      {"Attic", std::nullopt}, {"studio", "https://s/mcp"}, {"Hall", "https://h/mcp"}};
  // Two paired entries that differ only in case count once; Garage is paired but not found.
  const std::vector<PairedPeer> paired = {
      {"Studio", "https://s/mcp", "k1"}, {"STUDIO", "https://old/mcp", "k2"}, {"garage", "e", "k"}};
  EXPECT_EQ(nearbyComputers(found, paired), (std::vector<NearbyComputer>{
                                                {"Attic", false, false},
                                                {"garage", true, true},
                                                {"Hall", false, true},
                                                {"studio", true, true},
                                            }));
  // A later found computer of the same name replaces the earlier one.
  EXPECT_EQ(nearbyComputers({{"Hall", "https://h/mcp"}, {"HALL", std::nullopt}}, {}),
            (std::vector<NearbyComputer>{{"HALL", false, false}}));
  // Two empty inputs give an empty merge.
  EXPECT_TRUE(nearbyComputers({}, {}).empty());
}

// Constructing MeshDiscovery, or stopping it before any start, must not build a backend; browsing
// and advertising then share the single backend the factory made once.
TEST(MeshDiscovery, TalksToTheDaemonOnlyOnceAsked) {
  Fixture f;
  f.discovery.stop();
  f.discovery.stopAdvertising();
  EXPECT_EQ(f.made, 0);
  EXPECT_EQ(f.discovery.selfName(), "");
  f.discovery.startBrowsing();
  f.discovery.startAdvertising(std::nullopt);
  EXPECT_EQ(f.made, 1);
  EXPECT_EQ(f.discovery.selfName(), "Anna\u2019s Laptop");
}

// A factory that throws must not escape startBrowsing; instead, the list stays empty and problem()
// reports kNoDaemon.
TEST(MeshDiscovery, WithoutAnMdnsPortListsNothingAndSaysWhy) {
  MeshDiscovery discovery([] { return std::string("me"); },
                          []() -> std::unique_ptr<DnsSd> { throw std::runtime_error("no poll"); });
  discovery.startBrowsing();
  EXPECT_TRUE(discovery.peers().empty());
  EXPECT_EQ(discovery.problem(), MeshDiscovery::kNoDaemon);
}

TEST(MeshDiscovery, ListsWhatTheBrowserReportsWhileBrowsing) {
  Fixture f;
  f.discovery.startBrowsing();
  // A second start while already browsing is not passed on, so browseStarts stays at 1.
  f.discovery.startBrowsing();
  EXPECT_EQ(f.dns->browseStarts, 1);

  // This computer's own name, lower-cased and with a plain apostrophe, is filtered out of the
  // report.
  f.dns->results({{"Studio", "https://s/mcp"}, {"anna's laptop", "https://me/mcp"}});
  EXPECT_EQ(f.discovery.peers(), (std::vector<DiscoveredPeer>{{"Studio", "https://s/mcp"}}));
  f.dns->results({});  // a full replacement
  EXPECT_TRUE(f.discovery.peers().empty());

  f.dns->results({{"Studio", "https://s/mcp"}});
  // Stopping clears the list and the backend's browsers at once; a report delivered after that is
  // ignored until browsing restarts, and restarting calls the backend again.
  f.discovery.stop();
  EXPECT_TRUE(f.discovery.peers().empty());
  EXPECT_EQ(f.dns->browsers, 0);
  // A report under way when browsing stopped does not bring the list back.
  f.dns->results({{"Studio", "https://s/mcp"}});
  EXPECT_TRUE(f.discovery.peers().empty());

  f.discovery.startBrowsing();
  EXPECT_EQ(f.dns->browseStarts, 2);
  f.dns->results({{"Studio", "https://s/mcp"}});
  EXPECT_EQ(f.discovery.peers().size(), 1u);
}

// An availability report of false empties the list and sets problem(); true clears it, and the
// next report repopulates the list without a new startBrowsing.
TEST(MeshDiscovery, SaysWhyTheListIsEmptyWhileTheDaemonIsAway) {
  Fixture f;
  f.discovery.startBrowsing();
  EXPECT_EQ(f.discovery.problem(), std::nullopt);
  f.dns->results({{"Studio", "https://s/mcp"}});
  f.dns->availability(false);
  EXPECT_TRUE(f.discovery.peers().empty());
  EXPECT_EQ(f.discovery.problem(), MeshDiscovery::kNoDaemon);
  // Back again: browsing goes on by itself.
  f.dns->availability(true);
  f.dns->results({{"Studio", "https://s/mcp"}});
  EXPECT_EQ(f.discovery.problem(), std::nullopt);
  EXPECT_EQ(f.discovery.peers().size(), 1u);
}

// startAdvertising passes the announced name and the address to the backend; an empty address is
// advertised as no url, and a later call replaces the earlier advertisement.
TEST(MeshDiscovery, AdvertisesItsNameWithTheAddress) {
  Fixture f;
  f.discovery.startAdvertising(std::string("https://anna.example/mcp"));
  ASSERT_TRUE(f.dns->advertised);
  EXPECT_EQ(f.dns->advertised->first, "Anna\u2019s Laptop");
  EXPECT_EQ(f.dns->advertised->second, "https://anna.example/mcp");
  EXPECT_TRUE(f.discovery.advertising());
  f.discovery.startAdvertising(std::string());  // no address: no "url"
  EXPECT_EQ(f.dns->advertised->second, std::nullopt);
  f.discovery.stopAdvertising();
  EXPECT_FALSE(f.dns->advertised);
  EXPECT_FALSE(f.discovery.advertising());
}

}  // namespace
}  // namespace zulmo
