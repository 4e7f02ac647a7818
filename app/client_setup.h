#pragma once
// Client setup: Zulmo's entry in Claude Desktop's configuration, and the ready-made texts that
// connect the AI apps that live on the web (the apps on this computer: app_setup.h). Pure.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/relay_link.h"
#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/time_format.h"

namespace zulmo {

namespace ClientSetup {

// `publicURL` when present and the relay is connected, else `local`.
std::string endpoint(const std::optional<std::string>& publicURL, const std::string& local,
                     bool relayConnected);
// {"command": "npx", "args": ["-y", "mcp-remote", url, "--header", "Authorization:${ZULMO_KEY}"],
//  "env": {"ZULMO_KEY": "Bearer " + key}}
nlohmann::json bridgeEntry(const std::string& url, const std::string& key);
// `config` with `entry` under "mcpServers"/`name`; every other key kept. "mcpServers" that is no
// object is replaced by a new one.
nlohmann::json merge(nlohmann::json config, const std::string& name, const nlohmann::json& entry);
// The file name followed by ".zulmo-backup".
std::filesystem::path backupURL(const std::filesystem::path& file);

// What the QR code holds: with the key, {"key": key, "name": "Zulmo", "url": url}; without it,
// the url alone as plain text.
std::string qrPayload(const std::string& url, const std::string& key, bool includeKey);

// A connected app's last-seen time in words, relative to `now`: "Seen before" for a name kept
// from the older seen-clients layout (seen at the earliest representable time), "now",
// "5 minutes ago", "yesterday", "last week", "3 months ago"... A time in the future reads as now.
std::string lastSeen(TimePoint seen, TimePoint now);

}  // namespace ClientSetup

// The relay status row: "Off", "Connecting", "Connected", "Trying again", "In use elsewhere".
std::string relayStateTitle(RelayState state);
// The line under it: what the state means for the user.
std::string relayStatusDetail(RelayState state, bool serverRunning);

// The card of an app that lives on the web and adds Zulmo as a custom connector. At a public
// address the app approves Zulmo with a code Zulmo shows on this computer, so the text carries no
// key; at the loopback address it is the message with the key, for an app on this computer.
struct SetupCard {
  std::string id;
  std::string name;
  std::string icon;
  // The app reaches Zulmo only at a public address (it runs on someone else's computer).
  bool needsPublicAddress = false;

  // Claude, ChatGPT, Grok.
  static const std::vector<SetupCard>& all();
  static const SetupCard* find(const std::string& id);

  // `isPublic`: `url` is the public address.
  std::string leadIn(bool isPublic) const;
  std::string clipboard(const std::string& url, const std::string& key, bool isPublic) const;
  // clipboard() with the key masked: shorter than 5 characters as it is, else eight bullets and
  // its last four characters.
  std::string preview(const std::string& url, const std::string& key, bool isPublic) const;
  // What the card says instead while there is no public address and it needs one.
  std::string needsAddressText() const;
};

// The key as the setup previews show it: shorter than 5 characters as it is, else eight bullets
// and its last four characters.
std::string maskedKey(const std::string& key);

namespace ClaudeDesktop {

// The folder the user chose for Claude Desktop's settings; empty means the usual one.
inline const SettingKey<std::string> configFolderKey{"claudeConfigFolder", std::string()};
inline constexpr const char* kFileName = "claude_desktop_config.json";

// $XDG_CONFIG_HOME/Claude (else ~/.config/Claude).
std::filesystem::path defaultFolder();

}  // namespace ClaudeDesktop

}  // namespace zulmo
