/*
 * Builds what the setup screens show and write: the address apps should use, a Claude Desktop
 * server entry and its merge into a config, a backup path, a QR payload, texts for the relay
 * states, the fixed set of setup cards with their instructions, a masked key, and Claude Desktop's
 * default folder. The functions keep no state and do not depend on one another, except that the
 * card preview reuses the clipboard text with maskedKey applied.
 */
#include "app/client_setup.h"

#include <algorithm>
#include <cstdlib>

#include "mcpkit/core/relative_time.h"

namespace zulmo {

// The public address wins only while the relay is connected; with a public URL but the relay
// retrying, the local address is returned.
std::string ClientSetup::endpoint(const std::optional<std::string>& publicURL,
                                  const std::string& local, bool relayConnected) {
  return publicURL && relayConnected ? *publicURL : local;
}

// The key goes into the env block as "Bearer " plus the key, and the header argument refers to it
// as ${ZULMO_KEY} instead of holding it.
nlohmann::json ClientSetup::bridgeEntry(const std::string& url, const std::string& key) {
  return {{"command", "npx"},
          {"args", {"-y", "mcp-remote", url, "--header", "Authorization:${ZULMO_KEY}"}},
          {"env", {{"ZULMO_KEY", "Bearer " + key}}}};
}

// A config that is not an object becomes an empty object, and an mcpServers that is not an object
// is replaced. Other servers are kept, and an entry of the same name is overwritten.
nlohmann::json ClientSetup::merge(nlohmann::json config, const std::string& name,
                                  const nlohmann::json& entry) {
  if (!config.is_object()) config = nlohmann::json::object();
  auto servers = config.contains("mcpServers") && config["mcpServers"].is_object()
                     ? config["mcpServers"]
                     : nlohmann::json::object();
  servers[name] = entry;
  config["mcpServers"] = std::move(servers);
  return config;
}

std::filesystem::path ClientSetup::backupURL(const std::filesystem::path& file) {
  // The suffix is added to the whole file name: claude_desktop_config.json gives
  // claude_desktop_config.json.zulmo-backup.
  return file.string() + ".zulmo-backup";
}

std::string ClientSetup::qrPayload(const std::string& url, const std::string& key,
                                   bool includeKey) {
  // Without the key the payload is the bare URL; with it, compact JSON whose invalid UTF-8 is
  // replaced rather than thrown on.
  if (!includeKey) return url;
  const nlohmann::json payload = {{"name", "Zulmo"}, {"url", url}, {"key", key}};
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ClientSetup::lastSeen(TimePoint seen, TimePoint now) { return lastSeenText(seen, now); }

std::string relayStateTitle(RelayState state) {
  switch (state) {
    case RelayState::off:
      return "Off";
    case RelayState::connecting:
      return "Connecting";
    case RelayState::connected:
      return "Connected";
    case RelayState::retrying:
      return "Trying again";
    case RelayState::taken:
      return "In use elsewhere";
  }
  // Reached only for a value outside the listed states.
  return "Off";
}

std::string relayStatusDetail(RelayState state, bool serverRunning) {
  switch (state) {
    case RelayState::off:
      return serverRunning ? "Turn this on to use the address."
                           : "Start the server to use the address.";
    case RelayState::connecting:
      return "Getting this computer online.";
    case RelayState::connected:
      return "Your apps can reach this computer.";
    case RelayState::retrying:
      return "Cannot reach the relay right now. Zulmo keeps trying.";
    case RelayState::taken:
      return "Another computer is using this address.";
  }
  return "";
}

const std::vector<SetupCard>& SetupCard::all() {
  static const std::vector<SetupCard> cards{
      {"claude", "Claude", "sparkles", false},
      {"chatgpt", "ChatGPT", "bubble.left.and.bubble.right", true},
      {"grok", "Grok", "hexagon", true},
  };
  return cards;
}

// A linear search returning a pointer into the static list, valid for the whole program; nullptr
// for an unknown id.
const SetupCard* SetupCard::find(const std::string& id) {
  for (const auto& card : all()) {
    if (card.id == id) return &card;
  }
  return nullptr;
}

std::string SetupCard::leadIn(bool isPublic) const {
  return isPublic ? "Add a custom connector in " + name + " with this:"
                  : "Paste this into " + name + ":";
}

std::string SetupCard::clipboard(const std::string& url, const std::string& key,
                                 bool isPublic) const {
  // The public text carries no key, while the other one carries the full key.
  if (isPublic) {
    return "Add Zulmo to " + name + " as a custom connector.\nConnector URL: " + url +
           "\nNo key is needed: when " + name +
           " connects, my computer shows a code; I type it on the page " + name +
           " opens, or click Allow on my computer.";
  }
  return "Set up my Zulmo connector. It is my computer's own MCP server.\nMCP server URL: " + url +
         "\nAuthentication: HTTP header Authorization: Bearer " + key +
         "\nTransport: streamable HTTP.\nIf you can add MCP connectors or custom connectors "
         "yourself, add it now and confirm by calling its mac_status tool. If you cannot, give me "
         "the exact steps to add it in " +
         name + ", and I will paste these values.";
}

std::string SetupCard::preview(const std::string& url, const std::string& key,
                               bool isPublic) const {
  // Same text as clipboard, with only the key masked.
  return clipboard(url, maskedKey(key), isPublic);
}

std::string SetupCard::needsAddressText() const {
  return name + " reaches Zulmo only at a public address. Get one above first.";
}

std::string maskedKey(const std::string& key) {
  // Keys of four characters or fewer come back unchanged. Longer ones become eight bullets plus
  // the last four characters, so "abcdefgh" gives "••••••••efgh" whatever the key's length.
  if (key.size() < 5) return key;
  std::string masked;
  for (int i = 0; i < 8; ++i) masked += "\u2022";
  return masked + key.substr(key.size() - 4);
}

std::filesystem::path ClaudeDesktop::defaultFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored; with HOME unset too, the result is /.config/Claude.
  if (config != nullptr && *config == '/') return std::filesystem::path(config) / "Claude";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config" / "Claude";
}

}  // namespace zulmo
