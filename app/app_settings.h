#pragma once
// The settings keys the application itself reads and writes. Keys a provider reads are declared
// beside that provider (RemindersProvider::defaultListKey, MCPService::pausedKey, ...).

#include <cstdint>
#include <optional>

#include "mcpkit/core/setting_key.h"

namespace zulmo::AppSettings {

// An integer in 1...65535, else 4590.
inline const SettingKey<std::int64_t> serverPort{
    "serverPort", std::int64_t{4590},
    [](const nlohmann::json& stored) -> std::optional<std::int64_t> {
      auto port = SettingKey<std::int64_t>::byKind(stored);
      if (!port || *port <= 0 || *port > 65535) return std::nullopt;
      return port;
    }};
// Any stored value that is no bool counts as true.
inline const SettingKey<bool> autoStartServer{"autoStartServer", true, boolOrTrue};
inline const SettingKey<bool> notifyOnNewClient{"notifyOnNewClient", true, boolOrTrue};
inline const SettingKey<bool> meshAdvertise{"meshAdvertise", true, boolOrTrue};
inline const SettingKey<bool> didOnboard{"didOnboard", false};
inline const SettingKey<bool> showInMenuBar{"showInMenuBar", true};

}  // namespace zulmo::AppSettings
