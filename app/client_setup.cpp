#include "app/client_setup.h"

#include <algorithm>
#include <cstdlib>

#include "mcpkit/core/relative_time.h"
#include "mcpkit/platform/atomic_file.h"

namespace zulmo {

std::string ClientSetup::endpoint(const std::optional<std::string>& publicURL,
                                  const std::string& local, bool relayConnected) {
  return publicURL && relayConnected ? *publicURL : local;
}

nlohmann::json ClientSetup::bridgeEntry(const std::string& url, const std::string& key) {
  return {{"command", "npx"},
          {"args", {"-y", "mcp-remote", url, "--header", "Authorization:${ZULMO_KEY}"}},
          {"env", {{"ZULMO_KEY", "Bearer " + key}}}};
}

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
  return file.string() + ".zulmo-backup";
}

std::string ClientSetup::qrPayload(const std::string& url, const std::string& key,
                                   bool includeKey) {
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
      {"claudecode", "Claude Code", "terminal", true},
      {"chatgpt", "ChatGPT", "bubble.left.and.bubble.right", false},
      {"grok", "Grok", "hexagon", false},
  };
  return cards;
}

const SetupCard* SetupCard::find(const std::string& id) {
  for (const auto& card : all()) {
    if (card.id == id) return &card;
  }
  return nullptr;
}

std::string SetupCard::leadIn() const {
  return hasCommand ? "Paste this into a terminal:" : "Paste this into " + name + ":";
}

std::string SetupCard::clipboard(const std::string& url, const std::string& key) const {
  if (hasCommand) {
    return "claude mcp add --transport http zulmo " + url + " --header \"Authorization: Bearer " +
           key + "\"";
  }
  return "Set up my Zulmo connector. It is my computer's own MCP server.\nMCP server URL: " + url +
         "\nAuthentication: HTTP header Authorization: Bearer " + key +
         "\nTransport: streamable HTTP.\nIf you can add MCP connectors or custom connectors "
         "yourself, add it now and confirm by calling its mac_status tool. If you cannot, give me "
         "the exact steps to add it in " +
         name + ", and I will paste these values.";
}

std::string SetupCard::preview(const std::string& url, const std::string& key) const {
  std::string masked = key;
  if (key.size() >= 5) {
    masked.clear();
    for (int i = 0; i < 8; ++i) masked += "\u2022";
    masked += key.substr(key.size() - 4);
  }
  return clipboard(url, masked);
}

std::filesystem::path ClaudeDesktop::defaultFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') return std::filesystem::path(config) / "Claude";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config" / "Claude";
}

std::error_code ClaudeDesktop::write(const std::filesystem::path& folder, const std::string& url,
                                     const std::string& key) {
  const auto file = folder / kFileName;
  nlohmann::json config = nlohmann::json::object();
  if (auto bytes = readFile(file)) {
    if (auto error = writeFileAtomically(
            ClientSetup::backupURL(file), *bytes,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)) {
      return error;
    }
    config = nlohmann::json::parse(*bytes, nullptr, false);
    if (!config.is_object()) config = nlohmann::json::object();
  } else {
    // Only a missing file starts empty: one that exists but cannot be read is never replaced.
    std::error_code ignored;
    if (std::filesystem::exists(file, ignored) || ignored) {
      return std::make_error_code(std::errc::permission_denied);
    }
    if (auto error = createDirectories(folder)) return error;
  }
  const auto merged =
      ClientSetup::merge(std::move(config), "zulmo", ClientSetup::bridgeEntry(url, key));
  const auto text = merged.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return writeFileAtomically(
      file, text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace zulmo
