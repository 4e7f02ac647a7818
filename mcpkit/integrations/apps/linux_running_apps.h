#pragma once
// LinuxRunningApps: the open apps, from the window manager when there is one, else from processes.
//
// - Under X11 ($DISPLAY set, no $WAYLAND_DISPLAY) with an EWMH window manager: the managed
//   windows that belong in a taskbar, grouped by process (a window without a process is its own
//   app). An app is active when it holds the active window and hidden when all its windows are
//   minimized. Quitting sends the window manager's close request for each of its windows.
// - Otherwise (Wayland, no display, a bare X server): the user's own processes whose program is
//   the program of a listed desktop entry; a process started by another process of the same app
//   is part of that app. Neither active nor hidden. Quitting sends SIGTERM.
//
// Windows are matched to desktop entries by StartupWMClass against WM_CLASS, then by the
// process's program, then by the entry's id against WM_CLASS (ignoring case). Entries whose
// program merely starts others (env, shells, flatpak...) never match a process. An unmatched
// window is named by its WM_CLASS class.

#include <memory>

#include "mcpkit/integrations/apps/app_catalog.h"
#include "mcpkit/integrations/apps/running_apps.h"

namespace zulmo {

class LinuxRunningApps : public RunningApps {
 public:
  explicit LinuxRunningApps(std::shared_ptr<const AppCatalog> catalog);

  std::vector<RunningInstance> running() const override;
  void requestQuit(const RunningInstance& app) const override;

 private:
  std::shared_ptr<const AppCatalog> catalog_;
};

}  // namespace zulmo
