#pragma once
// AppCatalog: the apps installed on this machine, and opening one of them.
//
// Safe to use from several threads at once; both operations may block (they read files and start
// programs): callers run them on the blocking pool. Neither throws.

#include <optional>
#include <string>
#include <vector>

namespace zulmo {

struct DesktopEntry {
  std::string id;    // the desktop file id without ".desktop", e.g. "org.gnome.TextEditor"
  std::string name;  // the localized name
  std::optional<std::string> version;
  std::string path;    // the entry's file
  bool listed = true;  // shown in menus: not NoDisplay, shown in this desktop
  // What tells a running program apart as this app.
  std::optional<std::string> startupWMClass;
  std::optional<std::string> executable;  // absolute, symbolic links resolved
  // The entry's Exec split into arguments, without its field codes; the program as written.
  std::vector<std::string> arguments;
  bool takesFiles = false;  // Exec had a file or URL field code, so more arguments may follow

  bool operator==(const DesktopEntry&) const = default;
};

class AppCatalog {
 public:
  virtual ~AppCatalog() = default;

  // Every entry that may be opened (entries marked hidden are left out), one per id, in the
  // order of precedence of the folders they come from.
  virtual std::vector<DesktopEntry> entries() const = 0;
  // Starts the app and returns without waiting for it. Nothing on success, else a description of
  // what went wrong, a sentence for the user.
  virtual std::optional<std::string> launch(const DesktopEntry& entry) const = 0;
};

}  // namespace zulmo
