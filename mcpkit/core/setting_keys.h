#pragma once
// SettingKeys: the settings the app's own fields are kept in, and those the windows show on the
// integrations' pages, in one table of the core, so that the controller and the windows name them
// (with their defaults) without reaching into the code that reads them. Keys read only inside one
// integration stay beside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mcpkit/core/app_folders.h"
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

// The integrations' settings shown on their pages. A folder unset is one of Zulmo's own.
inline const SettingKey<std::filesystem::path> remindersPath{
    "remindersPath",
    SettingKey<std::filesystem::path>::Fallback([] { return appDataDirectory() / "Reminders"; })};
inline const SettingKey<std::filesystem::path> notesPath{
    "notesPath",
    SettingKey<std::filesystem::path>::Fallback([] { return appDataDirectory() / "Notes"; })};
inline const SettingKey<std::filesystem::path> shortcutsPath{
    "shortcutsPath",
    SettingKey<std::filesystem::path>::Fallback([] { return appConfigDirectory() / "Shortcuts"; })};
// The list or folder new reminders and notes go to; "" is the first one.
inline const SettingKey<std::string> remindersDefaultList{"remindersDefaultList", ""};
inline const SettingKey<std::string> notesDefaultFolder{"notesDefaultFolder", ""};
// How long a keep-awake request without a length lasts.
inline const SettingKey<std::int64_t> awakeDefaultMinutes{"awakeDefaultMinutes", 60};
// Whether the system tools may restart and shut the computer down.
inline const SettingKey<bool> systemAllowShutdown{"systemAllowShutdown", false};

}  // namespace zulmo::SettingKeys
