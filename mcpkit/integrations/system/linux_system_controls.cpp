#include "mcpkit/integrations/system/linux_system_controls.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

constexpr const char* kLoginctl = "/usr/bin/loginctl";
constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kXset = "/usr/bin/xset";
constexpr const char* kWpctl = "/usr/bin/wpctl";
constexpr const char* kPactl = "/usr/bin/pactl";
constexpr const char* kAmixer = "/usr/bin/amixer";
constexpr const char* kGsettings = "/usr/bin/gsettings";
constexpr const char* kPlasmaColorScheme = "/usr/bin/plasma-apply-colorscheme";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

constexpr const char* kNoVolume =
    "No volume control found: install PipeWire's wireplumber (wpctl) or pulseaudio-utils (pactl).";
constexpr const char* kNoScreenOff =
    "No way to turn the screen off found: this desktop offers no display power or screen saver "
    "service, and xset (x11-xserver-utils) is not installed.";
constexpr const char* kNoSystemctl =
    "systemctl was not found, so Zulmo cannot ask systemd to do that on this computer.";
constexpr const char* kNoLoginctl =
    "loginctl was not found, and this desktop offers no screen saver service to lock with.";
constexpr const char* kNoAppearanceSession =
    "Switching between light and dark needs a desktop session, and Zulmo is not running in one.";
constexpr const char* kNoGsettings =
    "No appearance setting found: install gsettings (libglib2.0-bin), or on KDE Plasma "
    "plasma-apply-colorscheme (plasma-workspace).";

using Args = std::vector<std::string>;

// g++ 12 cannot build an initializer_list inside a coroutine ("array used as initializer"), so
// coroutines make their argument lists here.
template <class... Items>
Args args(const Items&... items) {
  Args list;
  list.reserve(sizeof...(items));
  (list.emplace_back(items), ...);
  return list;
}

// Whether $XDG_CURRENT_DESKTOP (a colon-separated list) names `desktop`.
bool currentDesktop(std::string_view desktop) {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  if (value == nullptr) return false;
  std::string_view list(value);
  while (!list.empty()) {
    const auto colon = list.find(':');
    if (list.substr(0, colon) == desktop) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

bool hasEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// gsettings without a session bus falls back to a memory backend and exits 0 with nothing saved:
// that would be a false success.
bool hasSessionBus() {
  if (hasEnvironment("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

}  // namespace

LinuxSystemControls::LinuxSystemControls()
    : LinuxSystemControls(runWithLimit, isExecutable, activateScreenSaver, lockWithScreenSaver) {}

LinuxSystemControls::LinuxSystemControls(Run run, Installed installed, ScreenSaver screenSaver,
                                         ScreenLocker screenLocker)
    : run_(std::move(run)),
      installed_(std::move(installed)),
      screenSaver_(std::move(screenSaver)),
      screenLocker_(std::move(screenLocker)) {}

Task<Shell::Result> LinuxSystemControls::runWithLimit(std::string program,
                                                      std::vector<std::string> args) {
  co_return co_await Shell::run(std::move(program), std::move(args), kLimit);
}

bool LinuxSystemControls::isExecutable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

Task<bool> LinuxSystemControls::activateScreenSaver() {
  auto& dbus = DBusService::of(co_await boost::asio::this_coro::executor);
  co_return co_await runBlocking([&] {
    auto bus = dbus.bus(DBusConnection::Bus::session);
    if (!bus) return false;
    constexpr std::chrono::seconds kTimeout{5};
    // GNOME: its screen shield, which its settings daemon blanks at once and turns the screens
    // back on for the first input; it locks as GNOME's own blanking would (the lock settings).
    // Mutter's power-save mode set directly has nobody watching for the user coming back.
    try {
      bus->call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                "SetActive", g_variant_new("(b)", TRUE), kTimeout);
      return true;
    } catch (const std::exception&) {
    }
    // KDE Plasma: PowerDevil's own "Turn Off Screen" action, which does not lock either.
    try {
      bus->call("org.kde.kglobalaccel", "/component/org_kde_powerdevil",
                "org.kde.kglobalaccel.Component", "invokeShortcut",
                g_variant_new("(s)", "Turn Off Screen"), kTimeout);
      return true;
    } catch (const std::exception&) {
    }
    try {
      bus->call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver", "SetActive", g_variant_new("(b)", TRUE), kTimeout);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
}

Task<bool> LinuxSystemControls::lockWithScreenSaver() {
  auto& dbus = DBusService::of(co_await boost::asio::this_coro::executor);
  co_return co_await runBlocking([&] {
    auto bus = dbus.bus(DBusConnection::Bus::session);
    if (!bus) return false;
    constexpr std::chrono::seconds kTimeout{5};
    // GNOME's settings daemon also owns org.freedesktop.ScreenSaver, for inhibiting only: ask the
    // Shell's own interface first.
    try {
      bus->call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "Lock",
                nullptr, kTimeout);
      return true;
    } catch (const std::exception&) {
    }
    try {
      bus->call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver", "Lock", nullptr, kTimeout);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
}

// g++ 12 miscompiles coroutines that build temporaries inside a co_await expression: the
// operations below choose their program as plain functions and leave the waiting to runProgram.
Task<ControlOutcome> LinuxSystemControls::runProgram(std::string program, Args arguments) {
  Task<Shell::Result> running = run_(std::move(program), std::move(arguments));
  const Shell::Result result = co_await std::move(running);
  co_return ControlOutcome::from(result);
}

Task<ControlOutcome> LinuxSystemControls::unavailable(std::string missing) {
  // A copy: clang's analyzer takes the coroutine frame's move of `missing` for a second one.
  co_return ControlOutcome::unavailable(missing);
}

Task<ControlOutcome> LinuxSystemControls::runIfInstalled(std::string program, Args arguments,
                                                         std::string missing) {
  if (!installed_(program)) return unavailable(std::move(missing));
  return runProgram(std::move(program), std::move(arguments));
}

Task<ControlOutcome> LinuxSystemControls::lockScreen() {
  Task<ControlOutcome> locking = lockThroughLogind();
  const ControlOutcome logind = co_await std::move(locking);
  if (logind.done) co_return logind;
  // loginctl missing, or no logind session to lock (a nested or remote session, a container).
  Task<bool> asking = screenLocker_();
  const bool locked = co_await std::move(asking);
  co_return locked ? ControlOutcome{true, std::string()} : logind;
}

Task<ControlOutcome> LinuxSystemControls::lockThroughLogind() {
  return runIfInstalled(kLoginctl, args("lock-session"), kNoLoginctl);
}

Task<ControlOutcome> LinuxSystemControls::sleepDisplay() {
  if (hasEnvironment("DISPLAY") && !hasEnvironment("WAYLAND_DISPLAY") && installed_(kXset)) {
    return runProgram(kXset, args("dpms", "force", "off"));
  }
  return screenSaverOff();
}

Task<ControlOutcome> LinuxSystemControls::screenSaverOff() {
  Task<bool> asking = screenSaver_();
  const bool done = co_await std::move(asking);
  co_return done ? ControlOutcome{true, std::string()} : ControlOutcome::unavailable(kNoScreenOff);
}

Task<ControlOutcome> LinuxSystemControls::sleepMachine() {
  return runIfInstalled(kSystemctl, args("suspend"), kNoSystemctl);
}

Task<ControlOutcome> LinuxSystemControls::setVolume(int percent) {
  const std::string level = std::to_string(percent) + "%";
  if (installed_(kWpctl))
    return runProgram(kWpctl, args("set-volume", "@DEFAULT_AUDIO_SINK@", level));
  if (installed_(kPactl))
    return runProgram(kPactl, args("set-sink-volume", "@DEFAULT_SINK@", level));
  return runIfInstalled(kAmixer, args("-q", "-M", "sset", "Master", level), kNoVolume);
}

Task<ControlOutcome> LinuxSystemControls::setMuted(bool muted) {
  const char* flag = muted ? "1" : "0";
  if (installed_(kWpctl)) return runProgram(kWpctl, args("set-mute", "@DEFAULT_AUDIO_SINK@", flag));
  if (installed_(kPactl)) return runProgram(kPactl, args("set-sink-mute", "@DEFAULT_SINK@", flag));
  return runIfInstalled(kAmixer, args("-q", "sset", "Master", muted ? "mute" : "unmute"),
                        kNoVolume);
}

Task<ControlOutcome> LinuxSystemControls::setAppearance(Appearance appearance) {
  const bool dark = appearance == Appearance::dark;
  if (!hasSessionBus()) return unavailable(kNoAppearanceSession);
  // Plasma keeps its own colour schemes; its tool also updates what GTK apps there follow.
  if (currentDesktop("KDE") && installed_(kPlasmaColorScheme)) {
    return runProgram(kPlasmaColorScheme, args(dark ? "BreezeDark" : "BreezeLight"));
  }
  if (!installed_(kGsettings)) return unavailable(kNoGsettings);
  return switchAppearance(dark);
}

Task<ControlOutcome> LinuxSystemControls::switchAppearance(bool dark) {
  Args scheme = args("set", kInterfaceSchema, "color-scheme", dark ? "prefer-dark" : "default");
  Task<ControlOutcome> setting = runProgram(kGsettings, std::move(scheme));
  const ControlOutcome outcome = co_await std::move(setting);
  // GNOME's own Dark Style switch writes the colour scheme alone (GTK 3 apps follow it through
  // the settings portal and GNOME's theme handling); a theme changed here would stay dark after
  // the user switches back there.
  if (!outcome.done || currentDesktop("GNOME")) co_return outcome;

  // Elsewhere GTK 3 apps follow the theme, not the colour scheme: switch the stock theme to its
  // twin, and leave a theme the user picked alone.
  Task<Shell::Result> reading = run_(kGsettings, args("get", kInterfaceSchema, "gtk-theme"));
  const Shell::Result theme = co_await std::move(reading);
  const std::string current(trim(theme.out, kWhitespaceAndNewlines));
  const std::string wanted = dark ? "Adwaita-dark" : "Adwaita";
  if (theme.status != 0 || (current != "'Adwaita'" && current != "'Adwaita-dark'") ||
      current == "'" + wanted + "'") {
    co_return outcome;
  }
  Task<ControlOutcome> switching =
      runProgram(kGsettings, args("set", kInterfaceSchema, "gtk-theme", wanted));
  co_return co_await std::move(switching);
}

Task<ControlOutcome> LinuxSystemControls::restart() {
  return runIfInstalled(kSystemctl, args("reboot"), kNoSystemctl);
}

Task<ControlOutcome> LinuxSystemControls::shutDown() {
  return runIfInstalled(kSystemctl, args("poweroff"), kNoSystemctl);
}

}  // namespace zulmo
