#pragma once
// Settings keys only the desktop face reads.

#include <string>

#include "mcpkit/core/setting_key.h"

namespace zulmo::GuiSettings {

// A release feed (an appcast, RSS with sparkle:version or sparkle:shortVersionString) that
// "Check for Updates…" compares the running version with. Empty, the default: updates come from
// the package manager and the check says so. Only http and https addresses are taken.
inline const SettingKey<std::string> updateFeedURL{
    "updateFeedURL", std::string(), [](const nlohmann::json& stored) -> std::optional<std::string> {
      if (!stored.is_string()) return std::nullopt;
      const auto& text = stored.get_ref<const std::string&>();
      if (text.empty() || text.starts_with("https://") || text.starts_with("http://")) return text;
      return std::nullopt;
    }};

}  // namespace zulmo::GuiSettings
