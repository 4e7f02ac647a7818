#pragma once
// FreedesktopTrash: the user's home Trash as the freedesktop.org Trash specification lays it out:
// "$XDG_DATA_HOME/Trash" (default ~/.local/share/Trash), the trashed items in "files/" and one
// "NAME.trashinfo" per item in "info/".
//
// The entries are the names in "files/", hidden ones included. Removing an entry removes it with
// everything in it through descriptors opened relative to their folder without following links,
// so a symbolic link goes as a link and its target stays. Its info file goes only once the item is
// gone: an item that could not be removed keeps what a file manager needs to restore it.
// A Trash that was never made (no "files/" folder yet) is empty.
//
// Blocking; safe to use from several threads (no state besides the folder).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/integrations/system/system_controls.h"

namespace zulmo {

class FreedesktopTrash : public Trash {
 public:
  // The home Trash of the current user, found at each call.
  FreedesktopTrash() = default;
  // A Trash at a fixed folder (tests).
  explicit FreedesktopTrash(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::optional<std::vector<std::string>> entries() override;
  bool remove(const std::string& entry) override;

  // $XDG_DATA_HOME/Trash when XDG_DATA_HOME is absolute, else ~/.local/share/Trash; nothing
  // without a home folder.
  static std::optional<std::filesystem::path> homeTrash();

 private:
  std::optional<std::filesystem::path> folder() const;

  std::optional<std::filesystem::path> folder_;
};

}  // namespace zulmo
