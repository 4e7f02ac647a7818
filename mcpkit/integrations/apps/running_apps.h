#pragma once
// RunningApps: the apps open on this machine, and asking one of them to quit.
//
// Safe to use from several threads at once; both operations may block briefly (they ask the
// window system and read /proc): callers run them on the blocking pool. Neither throws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zulmo {

// One running instance of an app: the windows of one process, or a process without windows.
struct RunningInstance {
  std::optional<std::string> name;      // the localized name, when known
  std::optional<std::string> bundleId;  // the desktop file id without ".desktop", when known
  bool active = false;                  // holds the window in front
  bool hidden = false;                  // every window minimized
  std::vector<std::uint32_t> windows;   // its top-level windows, when the window system says
  std::optional<std::int64_t> pid;      // the main process
  std::optional<std::string> unit;      // the systemd user unit the desktop started it in
  bool mayQuit = true;                  // false for Zulmo itself and its own programs

  bool operator==(const RunningInstance&) const = default;
};

class RunningApps {
 public:
  virtual ~RunningApps() = default;

  // The ordinary apps the user sees (no panels, desktops or background services), in the order
  // the system lists them.
  virtual std::vector<RunningInstance> running() const = 0;
  // Asks the app to quit the way the user would (close its windows), and does not wait: the app
  // may ask about unsaved work, or refuse. Does nothing for an instance that may not quit.
  virtual void requestQuit(const RunningInstance& app) const = 0;
};

}  // namespace zulmo
