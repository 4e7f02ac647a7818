#pragma once
// GioAppCatalog: the XDG desktop entries of type Application, read and opened through GIO.
//
// Entries are read afresh at every call from "applications" below each data folder: by default
// $XDG_DATA_HOME (else ~/.local/share), then each folder of $XDG_DATA_DIRS (else /usr/local/share
// and /usr/share). The id is the file's path below "applications" with "/" turned into "-"; the
// first folder holding an id wins, and an entry marked Hidden there hides the id altogether.
// Entries whose program (TryExec, else Exec) cannot be found are left out, as desktops do.
//
// Listed means what desktops show in their menus: not NoDisplay, and OnlyShowIn / NotShowIn
// allowing the desktop named in $XDG_CURRENT_DESKTOP. The version is the entry's
// "X-AppImage-Version" or "X-AppVersion" (the standard "Version" key is the version of the entry
// format, not of the app).
//
// Launching needs a graphical session ($DISPLAY or $WAYLAND_DISPLAY). The app is started with its
// standard input, output and error on /dev/null, so nothing it prints reaches Zulmo's own output,
// and it does not become Zulmo's child: it outlives Zulmo and is never left a zombie.

#include <filesystem>
#include <functional>
#include <vector>

#include "mcpkit/integrations/apps/app_catalog.h"

namespace zulmo {

class GioAppCatalog : public AppCatalog {
 public:
  using DataFolders = std::function<std::vector<std::filesystem::path>()>;

  explicit GioAppCatalog(DataFolders folders = xdgDataFolders);

  std::vector<DesktopEntry> entries() const override;
  std::optional<std::string> launch(const DesktopEntry& entry) const override;

  // The XDG data folders in order of precedence, read from the environment at each call.
  static std::vector<std::filesystem::path> xdgDataFolders();

 private:
  DataFolders folders_;
};

}  // namespace zulmo
