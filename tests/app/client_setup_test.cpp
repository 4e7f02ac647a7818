/*
 * Checks the helpers that connect outside apps to Zulmo: choosing the endpoint, building the
 * mcp-remote bridge entry, writing Claude Desktop's configuration with a backup and mode 0600, the
 * setup card texts with a masked key, the QR payload, the "last seen" wording and the relay status
 * texts. Each configuration case runs in its own temporary folder, writes the file once and reads
 * it back, comparing the zulmo entry, the other servers and the other top-level keys separately.
 */
#include "app/client_setup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app_setup.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using nlohmann::json;

// A loopback URL; the tests later find it verbatim in written files, which shows its slashes are
// not escaped.
const std::string kURL = "http://127.0.0.1:4590/mcp";
// Only its length matters here: maskedKey keeps the last four characters, substr(39) of 43.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789a";  // 43 characters

// nlohmann::json::parse throws on malformed text, so a file that is no JSON fails the test with an
// exception rather than a mismatch.
json readJSON(const std::filesystem::path& path) { return json::parse(test::readText(path)); }

TEST(ClientSetup, EndpointAndBridgeEntry) {
  // Per the three cases, the given address wins only when the flag is true; with false, or with no
  // address, the local URL is used.
  EXPECT_EQ(ClientSetup::endpoint("https://a.example/mcp", kURL, true), "https://a.example/mcp");
  EXPECT_EQ(ClientSetup::endpoint("https://a.example/mcp", kURL, false), kURL);
  EXPECT_EQ(ClientSetup::endpoint(std::nullopt, kURL, true), kURL);
  // The key is not in the arguments: the header reads it from the ZULMO_KEY environment entry,
  // which carries the "Bearer " prefix.
  EXPECT_EQ(ClientSetup::bridgeEntry(kURL, "k"),
            json::parse(R"({"command":"npx","args":["-y","mcp-remote","http://127.0.0.1:4590/mcp",
              "--header","Authorization:${ZULMO_KEY}"],"env":{"ZULMO_KEY":"Bearer k"}})"));
  // The backup sits beside the file, with ".zulmo-backup" appended to the full name.
  EXPECT_EQ(ClientSetup::backupURL("/a/claude_desktop_config.json"),
            "/a/claude_desktop_config.json.zulmo-backup");
}

TEST(ClaudeDesktop, ConfigurationCases) {
  struct Case {
    const char* label;
    std::optional<std::string> before;  // none: no file yet
    json expectedOthers;                // what must survive beside mcpServers.zulmo
    json expectedServers;               // mcpServers without zulmo
  };
  // One case per shape of existing file: other servers beside an old zulmo entry, no mcpServers,
  // an mcpServers that is an array, and no file; an array mcpServers ends up as an object holding
  // only zulmo.
  const std::vector<Case> cases{
      {"other servers kept",
       R"({"theme":"dark","mcpServers":{"files":{"command":"x"},"zulmo":{"old":true}}})",
       {{"theme", "dark"}},
       {{"files", {{"command", "x"}}}}},
      {"no mcpServers", R"({"theme":"dark"})", {{"theme", "dark"}}, json::object()},
      {"mcpServers no object", R"({"mcpServers":[1,2]})", json::object(), json::object()},
      {"no file", std::nullopt, json::object(), json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh folder per case keeps a backup or file from an earlier case out of this one.
    test::TempDir folder;
    const auto file = folder / ClaudeDesktop::kFileName;
    if (c.before) test::writeText(file, *c.before);
    const auto outcome = ClaudeDesktop::write(folder.path(), kURL, kKey);
    ASSERT_TRUE(outcome.ok) << outcome.text;
    auto config = readJSON(file);
    // The old zulmo entry ({"old":true} in the first case) is replaced whole, not merged.
    EXPECT_EQ(config["mcpServers"]["zulmo"], ClientSetup::bridgeEntry(kURL, kKey));
    auto servers = config["mcpServers"];
    // Removing zulmo from a copy, then mcpServers from the config, splits the file into the parts
    // each case names.
    servers.erase("zulmo");
    EXPECT_EQ(servers, c.expectedServers);
    config.erase("mcpServers");
    EXPECT_EQ(config, c.expectedOthers);
    const auto text = test::readText(file);
    // A new file is pretty-printed with sorted keys; slashes stay as they are.
    if (!c.before) {
      // nlohmann::json's default objects keep keys sorted, so equality with dump(2) plus a newline
      // means the new file was written indented by two, sorted, with a trailing newline.
      EXPECT_EQ(text, readJSON(file).dump(2) + "\n");
    }
    EXPECT_NE(text.find("http://127.0.0.1:4590/mcp"), std::string::npos);
    const auto backup = ClientSetup::backupURL(file);
    // An existing file is copied byte for byte before it is rewritten; a new file gets no backup.
    if (c.before) {
      EXPECT_EQ(test::readText(backup), *c.before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(backup));
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The configuration holds the key, so only the owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // A file that is no JSON object is not replaced: it stays as it is, and says so.
  for (const char* before : {"[1, 2, 3]", "{{{"}) {
    SCOPED_TRACE(before);
    test::TempDir folder;
    const auto file = folder / ClaudeDesktop::kFileName;
    test::writeText(file, before);
    const auto outcome = ClaudeDesktop::write(folder.path(), kURL, kKey);
    // Both the array and the unparseable text make the write fail, and the message says the file
    // was kept.
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.text.find("Zulmo left it as it is."), std::string::npos) << outcome.text;
    EXPECT_EQ(test::readText(file), before);
  }
}

TEST(ClaudeDesktop, AFailedBackupLeavesTheFileUntouched) {
  test::TempDir folder;
  const auto file = folder / ClaudeDesktop::kFileName;
  test::writeText(file, R"({"theme":"dark"})");
  // A folder where the backup should go makes the backup fail.
  std::filesystem::create_directory(ClientSetup::backupURL(file));
  EXPECT_FALSE(ClaudeDesktop::write(folder.path(), kURL, kKey).ok);
  // The content is unchanged, so the file is written only after the backup succeeds.
  EXPECT_EQ(test::readText(file), R"({"theme":"dark"})");
}

TEST(SetupCard, TextsAndMaskedPreview) {
  // Three cards exist; of the two checked, only grok needs a public address.
  ASSERT_EQ(SetupCard::all().size(), 3u);
  const auto& grok = *SetupCard::find("grok");
  EXPECT_TRUE(grok.needsPublicAddress);
  EXPECT_FALSE(SetupCard::find("claude")->needsPublicAddress);
  // A four-character key is shown in full; the 43-character key becomes eight bullets followed by
  // its last four characters.
  EXPECT_EQ(maskedKey("abcd"), "abcd");
  EXPECT_EQ(maskedKey(kKey), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022" + kKey.substr(39));

  // At the loopback address: the message with the key.
  EXPECT_EQ(grok.leadIn(false), "Paste this into Grok:");
  const auto text = grok.clipboard(kURL, "k", false);
  EXPECT_TRUE(
      text.starts_with("Set up my Zulmo connector. It is my computer's own MCP server.\nMCP "
                       "server URL: http://127.0.0.1:4590/mcp\n"));
  EXPECT_TRUE(
      text.ends_with("give me the exact steps to add it in Grok, and I will paste these "
                     "values."));
  // The preview is the clipboard text with the masked key in place of the real one.
  EXPECT_EQ(grok.preview(kURL, kKey, false), grok.clipboard(kURL, maskedKey(kKey), false));

  // At a public address: a custom connector, approved with a code; no key at all.
  const std::string publicURL = "https://name.relay.example/mcp";
  // With a public address every card drops the key and points to a custom connector approved by a
  // code.
  for (const auto& card : SetupCard::all()) {
    SCOPED_TRACE(card.id);
    const auto connector = card.clipboard(publicURL, kKey, true);
    EXPECT_EQ(connector.find(kKey), std::string::npos);
    EXPECT_NE(connector.find("custom connector"), std::string::npos);
    EXPECT_NE(connector.find("Connector URL: " + publicURL + "\n"), std::string::npos);
    EXPECT_NE(connector.find("shows a code"), std::string::npos);
  }
}

}  // namespace
}  // namespace zulmo

namespace zulmo {
namespace {

TEST(ClientSetup, QRPayload) {
  // Without the flag the payload is the bare address; with it, a JSON object naming Zulmo with the
  // URL and the key.
  EXPECT_EQ(ClientSetup::qrPayload("https://a.example/mcp", "k", false), "https://a.example/mcp");
  EXPECT_EQ(nlohmann::json::parse(ClientSetup::qrPayload("https://a.example/mcp", "k", true)),
            nlohmann::json::parse(R"({"name":"Zulmo","url":"https://a.example/mcp","key":"k"})"));
  // Slashes stay as they are, so a phone reads the address back unchanged.
  EXPECT_EQ(ClientSetup::qrPayload("https://a.example/mcp", "k", true).find("\\/"),
            std::string::npos);
}

TEST(ClientSetup, LastSeen) {
  using std::chrono::seconds;
  // A fixed "now" keeps every expected text independent of the clock.
  const TimePoint now{seconds{1'800'000'000}};
  // Traced thresholds: under a minute counts seconds, 86405 seconds reads "yesterday", 8 days
  // "last week", 31 days "last month", 400 days "last year".
  const std::vector<std::pair<TimePoint, std::string>> cases{
      {TimePoint{seconds{-62135596800}}, "Seen before"},  // the older seen-clients layout
      {now + seconds{3600}, "now"},                       // the future reads as now
      {now, "now"},
      {now - seconds{1}, "1 second ago"},
      {now - seconds{59}, "59 seconds ago"},
      {now - seconds{60}, "1 minute ago"},
      {now - seconds{5 * 60 + 30}, "5 minutes ago"},
      {now - seconds{2 * 3600}, "2 hours ago"},
      {now - seconds{86400 + 5}, "yesterday"},
      {now - seconds{3 * 86400}, "3 days ago"},
      {now - seconds{8 * 86400}, "last week"},
      {now - seconds{15 * 86400}, "2 weeks ago"},
      {now - seconds{31 * 86400}, "last month"},
      {now - seconds{100 * 86400}, "3 months ago"},
      {now - seconds{400 * 86400}, "last year"},
      {now - seconds{3 * 366 * 86400}, "3 years ago"},
  };
  for (const auto& [seen, text] : cases) {
    EXPECT_EQ(ClientSetup::lastSeen(seen, now), text) << text;
  }
}

TEST(ClientSetup, RelayStatusTexts) {
  struct Case {
    RelayState state;
    bool running;
    std::string title;
    std::string detail;
  };
  // Only the off state's detail depends on whether the server runs; the other states are checked
  // with running true.
  for (const auto& c : std::vector<Case>{
           {RelayState::off, true, "Off", "Turn this on to use the address."},
           {RelayState::off, false, "Off", "Start the server to use the address."},
           {RelayState::connecting, true, "Connecting", "Getting this computer online."},
           {RelayState::connected, true, "Connected", "Your apps can reach this computer."},
           {RelayState::retrying, true, "Trying again",
            "Cannot reach the relay right now. Zulmo keeps trying."}}) {
    EXPECT_EQ(relayStateTitle(c.state), c.title);
    EXPECT_EQ(relayStatusDetail(c.state, c.running), c.detail);
  }
}

}  // namespace
}  // namespace zulmo
