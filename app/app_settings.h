#pragma once
// The settings keys the application itself reads and writes, by the names the app has always used
// for them; the keys are SettingKeys' (mcpkit/core/setting_keys.h). Keys a provider reads are
// declared beside that provider (RemindersProvider::defaultListKey, MCPService::pausedKey, ...).

#include "mcpkit/core/setting_keys.h"

namespace zulmo::AppSettings {

inline const auto& serverPort = SettingKeys::serverPort;
inline const auto& autoStartServer = SettingKeys::autoStartServer;
inline const auto& notifyOnNewClient = SettingKeys::notifyOnNewClient;
inline const auto& meshAdvertise = SettingKeys::meshAdvertise;
inline const auto& didOnboard = SettingKeys::didOnboard;
inline const auto& showInMenuBar = SettingKeys::showInMenuBar;

}  // namespace zulmo::AppSettings
