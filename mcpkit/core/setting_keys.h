#pragma once
// SettingKeys: the settings the app's own fields are kept in, in one table of the core, so that
// the controller and the windows name them without reaching into the code that reads them.
// Keys read only inside one integration stay beside it.

#include <cstdint>
#include <optional>

#include "mcpkit/core/setting_key.h"

namespace zulmo::SettingKeys {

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
// The Nearby Computers integration: its tools are offered and other computers looked for.
inline const SettingKey<bool> meshEnabled{"meshEnabled", false};

}  // namespace zulmo::SettingKeys
