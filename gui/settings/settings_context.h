#pragma once
// SettingsContext: what the settings and welcome windows read and call besides the controller:
// the user's settings, the login item, and the few places where they ask the user something
// (alerts, the folder dialog). The server's state (usage, seen apps, ...) is not here: the panes
// read it from the controller alone. Tests replace any of them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <QString>

#include "app/app_setup.h"
#include "mcpkit/core/time_format.h"

class QWidget;

namespace zulmo {

class LoginItem;
class Settings;

struct Prompts {
  // A modal question with the buttons `accept` and "Cancel"; true for `accept`.
  std::function<bool(QWidget* over, const QString& message, const QString& informative,
                     const QString& accept)>
      confirm;
  // A modal message with an OK button.
  std::function<void(QWidget* over, const QString& message, const QString& informative)> inform;
  // A folder dialog; nothing when cancelled.
  std::function<std::optional<std::filesystem::path>(QWidget* over, const QString& message,
                                                     const std::filesystem::path& start)>
      chooseFolder;

  // Message boxes and the desktop's folder dialog.
  static Prompts dialogs();
};

struct SettingsContext {
  std::shared_ptr<Settings> settings;
  std::shared_ptr<const LoginItem> loginItem;
  // True while the systemd user service starts Zulmo at login (no autostart entry then).
  std::function<bool()> serviceStartsAtLogin;
  std::function<bool()> claudeDesktopInstalled;
  // Where the AI apps on this computer keep their files (read anew for each card), and how their
  // own commands are run.
  std::function<AppSetupEnvironment()> appEnvironment;
  AppSetup::Runner runApp = AppSetup::runProgram;
  // Asks the app's updater to check for updates; empty when this build has none.
  std::function<void()> checkForUpdates;
  Prompts prompts = Prompts::dialogs();
  NowFunction now = systemNow;

  // Tells the user, over `over`, that a setting could not be saved (nothing when `error` is none):
  // it would be gone at the next start.
  void reportUnsaved(QWidget* over, std::error_code error) const;

  // The user's own settings file, the XDG autostart entry and the real dialogs.
  static SettingsContext standard(std::shared_ptr<Settings> settings = nullptr);
};

}  // namespace zulmo
