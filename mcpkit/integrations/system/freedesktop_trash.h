#pragma once
// FreedesktopTrash: the user's Trash folders as the freedesktop.org Trash specification lays them
// out: the home Trash, "$XDG_DATA_HOME/Trash" (default ~/.local/share/Trash), and on every other
// mounted file system "$topdir/.Trash/$uid" (when "$topdir/.Trash" is a real folder with the
// sticky bit) and "$topdir/.Trash-$uid" (a real folder of this user's). Each keeps the trashed
// items in "files/", one "NAME.trashinfo" per item in "info/", and may cache folder sizes in
// "directorysizes".
//
// The home Trash's entries are the names in its "files/", hidden ones included; another Trash's
// entries are the full paths of the items in its "files/", so that remove() knows where each is.
// Removing an entry removes it with everything in it through descriptors opened relative to
// their folder without following links, so a symbolic link goes as a link and its target stays;
// a "files" or "info" folder that is a symbolic link is never entered. Its info file and its line
// in "directorysizes" go only once the item is gone: an item that could not be removed keeps
// what a file manager needs to restore it. A Trash that was never made (no "files/" folder yet)
// is empty.
//
// Blocking; safe to use from several threads (no state besides the folders).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/integrations/system/system_controls.h"

namespace zulmo {

class FreedesktopTrash : public Trash {
 public:
  using TopDirectories = std::function<std::vector<std::filesystem::path>()>;

  // The current user's Trash folders, found at each call.
  FreedesktopTrash();
  // A home Trash at a fixed folder and no other (tests).
  explicit FreedesktopTrash(std::filesystem::path folder);
  // A home Trash at a fixed folder, and the Trash folders of these top directories (tests).
  FreedesktopTrash(std::filesystem::path folder, TopDirectories topDirectories);

  std::optional<std::vector<std::string>> entries() override;
  bool remove(const std::string& entry) override;

  // $XDG_DATA_HOME/Trash when XDG_DATA_HOME is absolute, else ~/.local/share/Trash; nothing
  // without a home folder.
  static std::optional<std::filesystem::path> homeTrash();
  // The mount points of the file systems mounted now (/proc/self/mounts).
  static std::vector<std::filesystem::path> mountPoints();
  // The Trash folders of this user under `topDirectory` that exist and may be used.
  static std::vector<std::filesystem::path> topDirectoryTrashes(
      const std::filesystem::path& topDirectory);

 private:
  std::optional<std::filesystem::path> folder() const;
  std::vector<std::filesystem::path> otherTrashes() const;

  std::optional<std::filesystem::path> folder_;
  TopDirectories topDirectories_;
};

}  // namespace zulmo
