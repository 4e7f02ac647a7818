#pragma once
// ShortcutFolder: the user's shortcuts on this system, a folder of executable files.
//
// A shortcut is a regular file directly in the folder (a symbolic link to one counts) that this
// user may execute; its name is the file name without its last extension ("Backup.sh" is
// "Backup"), without white space at either end. Hidden files, folders and files without the execute
// permission are no shortcuts, and neither is a name that is empty, holds "/", "..", or a control
// character (a line break would split the list). Where two files give the same name ("Backup.sh",
// "Backup.py"), the first file name in byte order is the shortcut.
//
// Names are looked up among the folder's entries, never joined onto the folder as a path.
// Reads the folder afresh at each call; safe on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zulmo {

struct Shortcut {
  std::string name;
  std::filesystem::path file;
};

class ShortcutFolder {
 public:
  explicit ShortcutFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& path() const { return folder_; }

  // Every shortcut, sorted by file name. A folder that does not exist holds none; one that cannot
  // be read throws std::filesystem::filesystem_error.
  std::vector<Shortcut> shortcuts() const;
  // The shortcut with exactly this name (case-sensitive), or nothing. Throws as shortcuts() does.
  std::optional<Shortcut> find(std::string_view name) const;

  // Whether `name` can name a shortcut at all.
  static bool validName(std::string_view name);

 private:
  std::filesystem::path folder_;
};

}  // namespace zulmo
