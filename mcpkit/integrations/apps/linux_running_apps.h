#pragma once
// LinuxRunningApps: the open apps, from what the desktop knows about them.
//
// Desktops that run on systemd (GNOME, KDE Plasma, and others) start each app in a user unit
// named after its desktop entry: "app[-LAUNCHER]-ID-RANDOM.scope" or "app[-LAUNCHER]-ID[@RANDOM]
// .service", with "-" inside the id escaped as "\x2d". The unit of a process is read from its
// cgroup (/proc/PID/cgroup), and only units of this user's service manager count. A unit is one
// instance of the app its id names, when that app is listed; its main process is its first
// process not started by another of its processes.
//
// - Under X11 ($DISPLAY set, no $WAYLAND_DISPLAY) with an EWMH window manager: the managed
//   windows that belong in a taskbar, grouped by process (a window without a process is its own
//   app). A window is matched to its process's unit first, then to a desktop entry by
//   StartupWMClass against WM_CLASS, then by the process's command line, then by the entry's id
//   against WM_CLASS (ignoring case); an unmatched window is named by its WM_CLASS class. An app
//   is active when it holds _NET_ACTIVE_WINDOW, hidden when all its windows are minimized.
//   Quitting sends the window manager's close request for each of its windows.
// - Otherwise (Wayland, no display, a bare X server): the app units, then the processes no unit
//   names whose program is the program of a listed entry (a process started by another process
//   of the same app is part of it). Where several entries share a program, the entry whose
//   arguments the process was started with wins, else the one without arguments. An entry whose
//   program is an interpreter (python3, perl, node, ...) matches only a process started with its
//   whole command line; one whose program merely starts others (env, shells, flatpak, ...) never
//   matches. Such processes count only when they are in the user's graphical session: in the
//   user's service manager, or started with this session's display. On GNOME Shell the app in
//   front is read from its introspection interface (org.gnome.Shell.Introspect) where the shell
//   allows it (development mode); where it refuses, and on other Wayland desktops, whether an app
//   is in front is unknown (`active` unset, with a note saying why).
//   Quitting asks the app itself first: a GApplication that owns its id on the session bus and
//   exports a "quit" action (org.gtk.Actions) gets that action activated, as its own Quit menu
//   item would. Else, on KDE Plasma, KWin closes its windows (a KWin script), as the window's
//   close button would. Only an app that offers neither is stopped: its unit through systemd's
//   user manager (org.freedesktop.systemd1 on the session bus), else SIGTERM to its main process,
//   and the answer says so.
//
// Zulmo itself and its own programs ("zulmo", "zulmo-*", this process) are listed but never asked
// to quit, nor is a unit that holds one of them.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/integrations/apps/app_catalog.h"
#include "mcpkit/integrations/apps/running_apps.h"

namespace zulmo {

struct AppUnit {
  std::string name;     // "app-gnome-org.gnome.TextEditor-1234.scope"
  std::string entryId;  // "org.gnome.TextEditor"

  bool operator==(const AppUnit&) const = default;
};

class DBusService;

class LinuxRunningApps : public RunningApps {
 public:
  struct Options {
    // A folder of files named by process id, each read as /proc/PID/cgroup would be; empty reads
    // /proc itself. Processes without a file there are in no unit.
    std::filesystem::path cgroups;
  };

  // The session bus (GNOME Shell, the apps, KWin, the user's service manager) is `dbus`'s shared
  // one; `dbus` must outlive this object.
  LinuxRunningApps(std::shared_ptr<const AppCatalog> catalog, DBusService& dbus,
                   Options options = {});

  std::vector<RunningInstance> running() const override;
  QuitRequest requestQuit(const RunningInstance& app) const override;

  // The object path a GApplication with the id `appId` exports its actions at
  // ("org.gnome.TextEditor" -> "/org/gnome/TextEditor").
  static std::string applicationPath(std::string_view appId);

  // The app unit a cgroup path ends in, when it belongs to the service manager of `user`.
  static std::optional<AppUnit> appUnit(std::string_view cgroupPath, uid_t user);
  // Whether a program (an absolute path) is Zulmo's own.
  static bool zulmoProgram(std::string_view path);

 private:
  std::shared_ptr<const AppCatalog> catalog_;
  DBusService& dbus_;
  Options options_;
};

}  // namespace zulmo
