#pragma once
// "Add to Claude Desktop": the alerts around writing Zulmo's entry into Claude Desktop's file.
// The file is in ~/.config/Claude (created when missing) unless the user chose another folder
// ("Choose Folder…", remembered as ClaudeDesktop::configFolderKey).

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace zulmo {

struct SettingsContext;

namespace ClaudeDesktopSetup {

// The remembered folder, else ~/.config/Claude.
std::filesystem::path folder(const SettingsContext& context);
// Asks for another folder in the folder dialog and remembers it; nothing (and nothing said) when
// the dialog was cancelled.
std::optional<std::filesystem::path> chooseFolder(QWidget* over, const SettingsContext& context);
// The whole action: the installed check, the confirmation, the write and the outcome alert.
// True when Zulmo was written.
bool addZulmo(QWidget* over, const SettingsContext& context, const std::string& url,
              const std::string& key);

}  // namespace ClaudeDesktopSetup

}  // namespace zulmo
