/*
 * Manages starting Zulmo at login on Linux desktops. It writes, reads and removes an XDG autostart
 * .desktop entry for a given command, and checks whether the systemd user unit zulmo.service is
 * enabled. enable writes the entry atomically after creating its folder. isEnabled reads it back
 * and treats Hidden or a disabled GNOME autostart key in the [Desktop Entry] group as off, and
 * disable treats an absent file as success. entryText builds the Exec line by quoting each
 * argument, then applies the file's string escapes on top.
 */
#include "app/login_item.h"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "mcpkit/platform/atomic_file.h"

namespace zulmo {

namespace {

std::filesystem::path configHome() {
  // Only an absolute XDG_CONFIG_HOME counts; an empty or relative one falls back to $HOME/.config,
  // and to /.config when HOME is unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config";
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path entry, std::vector<std::string> command)
    : entry_(std::move(entry)), command_(std::move(command)) {}

std::vector<std::filesystem::path> LoginItem::serviceFolders() {
  return {configHome() / "systemd" / "user", "/etc/systemd/user"};
}

bool LoginItem::serviceEnabled() { return serviceEnabled(serviceFolders()); }

bool LoginItem::serviceEnabled(const std::vector<std::filesystem::path>& unitFolders) {
  // The unit's [Install] section is WantedBy=default.target; enabling links it there. A link to
  // /dev/null is a masked unit, not an enabled one.
  for (const auto& folder : unitFolders) {
    const auto link = folder / "default.target.wants" / "zulmo.service";
    std::error_code error;
    // exists follows the link, so a dangling link is not counted as enabled.
    if (!std::filesystem::exists(link, error)) continue;
    const auto target = std::filesystem::read_symlink(link, error);
    // When the target cannot be read, as for a plain file rather than a link, the unit still
    // counts as enabled.
    if (!error && target == "/dev/null") continue;
    return true;
  }
  return false;
}

std::filesystem::path LoginItem::defaultEntry() {
  return configHome() / "autostart" / "zulmo.desktop";
}

LoginItem LoginItem::mainApp() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without /proc/self/exe the bare program name is written instead of a full path.
  if (error) program = "zulmo";
  return LoginItem(defaultEntry(), {program.string()});
}

bool LoginItem::isEnabled() const {
  const auto text = readRegularFile(entry_, std::size_t{64} * 1024, Symlinks::follow);
  // A missing or unreadable entry means off.
  if (!text) return false;
  std::istringstream lines(*text);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    // Keys count only inside [Desktop Entry]; any other group header stops matching until that
    // header appears again.
    if (line.starts_with('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const auto key = trimmed(line.substr(0, equals));
    const auto value = trimmed(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // An entry with neither key, or with any other value for them, counts as enabled.
  return true;
}

std::optional<std::string> LoginItem::enable() const {
  const auto failed = [](const std::error_code& error) {
    return "Zulmo could not add itself to the apps that open at login: " + error.message() + ".";
  };
  if (auto error = createDirectories(entry_.parent_path(), std::filesystem::perms::owner_all)) {
    return failed(error);
  }
  if (auto error = writeFileAtomically(entry_, entryText(command_))) return failed(error);
  return std::nullopt;
}

std::optional<std::string> LoginItem::disable() const {
  std::error_code error;
  std::filesystem::remove(entry_, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return "Zulmo could not remove itself from the apps that open at login: " + error.message() +
           ".";
  }
  return std::nullopt;
}

std::string LoginItem::execArgument(const std::string& argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  // An empty argument is quoted as "" so it stays a separate argument.
  bool quote = argument.empty();
  for (const char c : argument) {
    // Any reserved character makes the argument quoted; percent is doubled whether quoted or not.
    if (kReserved.find(c) != std::string_view::npos) quote = true;
    if (c == '%') {
      escaped += "%%";
    } else if (c == '"' || c == '`' || c == '$' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else {
      escaped += c;
    }
  }
  return quote ? '"' + escaped + '"' : escaped;
}

std::string LoginItem::entryText(const std::vector<std::string>& command) {
  std::string exec;
  for (const auto& argument : command) {
    if (!exec.empty()) exec += ' ';
    exec += execArgument(argument);
  }
  // The string escapes of the file apply on top of the Exec quoting: a backslash is doubled,
  // and a line end (which would end the value) is written as its escape.
  std::string safeExec;
  // Example: the argument a b$ becomes "a b\$" in execArgument, then "a b\\$" here.
  for (const char c : exec) {
    if (c == '\\') {
      safeExec += "\\\\";
    } else if (c == '\n') {
      safeExec += "\\n";
    } else if (c == '\r') {
      safeExec += "\\r";
    } else {
      safeExec += c;
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zulmo\n"
         "Comment=Lets your AI apps do small jobs on this computer\n"
         "Exec=" +
         safeExec +
         "\n"
         "Icon=zulmo\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace zulmo
