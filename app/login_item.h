#pragma once
// LoginItem: "Open Zulmo when I log in", kept as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/zulmo.desktop). Desktop sessions that follow the XDG autostart
// specification (GNOME, KDE, Xfce, systemd's xdg-autostart-generator) start the program at login.
//
// Thread-safety: none; each call reads or writes the file at once (small, blocking).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zulmo {

class LoginItem {
 public:
  // `entry` is the desktop entry file; `command` the program and its arguments.
  LoginItem(std::filesystem::path entry, std::vector<std::string> command);

  // $XDG_CONFIG_HOME/autostart/zulmo.desktop (else ~/.config/autostart/zulmo.desktop).
  static std::filesystem::path defaultEntry();
  // The default entry, starting this very program (its resolved /proc/self/exe).
  static LoginItem mainApp();

  const std::filesystem::path& entry() const { return entry_; }

  // True when the entry exists and is not switched off (Hidden=true or
  // X-GNOME-Autostart-enabled=false, which desktops write when the user turns it off there).
  bool isEnabled() const;
  // Writes the entry (folder created when missing). Nothing on success, else the reason in a
  // sentence for the user.
  std::optional<std::string> enable() const;
  // Removes the entry; a missing entry is no failure.
  std::optional<std::string> disable() const;

  // Whether the systemd user unit zulmo.service is enabled (systemctl --user enable zulmo): then
  // the service starts Zulmo at login, and an autostart entry would only start a second face. Reads
  // the links `enable` makes under the user's and the system's user-unit folders.
  static bool serviceEnabled();
  static bool serviceEnabled(const std::vector<std::filesystem::path>& unitFolders);
  // $XDG_CONFIG_HOME/systemd/user, then /etc/systemd/user.
  static std::vector<std::filesystem::path> serviceFolders();

  // The entry's text for a command.
  static std::string entryText(const std::vector<std::string>& command);
  // One argument of an Exec line, quoted where the desktop entry rules ask for it.
  static std::string execArgument(const std::string& argument);

 private:
  std::filesystem::path entry_;
  std::vector<std::string> command_;
};

}  // namespace zulmo
