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
  // Holds the window in front; unset where the desktop does not tell, and then `activeNote` says
  // why.
  std::optional<bool> active = false;
  std::optional<std::string> activeNote;
  bool hidden = false;                 // every window minimized
  std::vector<std::uint32_t> windows;  // its top-level windows, when the window system says
  std::optional<std::int64_t> pid;     // the main process
  std::optional<std::string> unit;     // the systemd user unit the desktop started it in
  bool mayQuit = true;                 // false for Zulmo itself and its own programs

  bool operator==(const RunningInstance&) const = default;
};

// How an app was asked to quit.
enum class QuitRequest {
  asked,      // the app's own quit, or its windows closed through the desktop: it may ask about
              // unsaved work, or refuse
  signalled,  // it offers neither: it was sent SIGTERM (or its unit was stopped), so nothing asks
  none,       // it may not quit, or it is gone
};

class RunningApps {
 public:
  virtual ~RunningApps() = default;

  // The ordinary apps the user sees (no panels, desktops or background services), in the order
  // the system lists them.
  virtual std::vector<RunningInstance> running() const = 0;
  // Asks the app to quit the way the user would (its own quit action, or closing its windows),
  // and does not wait: the app may ask about unsaved work, or refuse. Where the app and the
  // desktop offer neither, ends it with a signal and says so. Does nothing for an instance that
  // may not quit.
  virtual QuitRequest requestQuit(const RunningInstance& app) const = 0;
};

}  // namespace zulmo
