#pragma once
// "Add to Claude Desktop": the alerts around ClaudeDesktop::write and the folder the user allows
// Zulmo to change, remembered in the settings (ClaudeDesktop::configFolderKey).

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace zulmo {

struct SettingsContext;

namespace ClaudeDesktopSetup {

inline constexpr const char* kNoFolderPicked =
    "Zulmo needs your OK to open the Claude folder. Try again and click Allow.";

// The remembered folder while it still exists, else the one the user picks in the folder
// dialog (then remembered); nothing when the dialog was cancelled.
std::optional<std::filesystem::path> accessibleFolder(QWidget* over,
                                                      const SettingsContext& context);
// Writes the entry into the accessible folder's configuration file; the failure text or nothing.
std::optional<std::string> write(QWidget* over, const SettingsContext& context,
                                 const std::string& url, const std::string& key);
// The whole action: the installed check, the confirmation, the write and the outcome alert.
void addZulmo(QWidget* over, const SettingsContext& context, const std::string& url,
              const std::string& key);

}  // namespace ClaudeDesktopSetup

}  // namespace zulmo
