/*
 * Lists the visible, executable regular files of one folder as named shortcuts and looks one up by
 * name. shortcuts() reads the folder at each call, sorts the files by name bytes, then trims each
 * stem and keeps the first file for any repeated name; find() scans that list for an exact match.
 */
#include "mcpkit/integrations/shortcuts/shortcut_folder.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "mcpkit/core/encoding.h"

namespace zulmo {

namespace fs = std::filesystem;

bool ShortcutFolder::validName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos)
    return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

std::vector<Shortcut> ShortcutFolder::shortcuts() const {
  std::error_code ec;
  // When exists() itself fails, the directory iterator below gets to throw the error.
  if (!fs::exists(folder_, ec) && !ec) return {};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::string fileName = entry.path().filename().string();
    if (fileName.empty() || fileName.front() == '.') continue;
    // Follows a symbolic link; a dangling one is no regular file.
    std::error_code statError;
    if (!entry.is_regular_file(statError)) continue;
    // Checks execute permission for this process's real user.
    if (::access(entry.path().c_str(), X_OK) != 0) continue;
    files.push_back(entry.path());
  }
  // Sorting before deduplication makes "Backup.py" win over "Backup.sh", because 'p' sorts before
  // 's'.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });

  std::vector<Shortcut> found;
  std::set<std::string> seen;
  for (auto& file : files) {
    // Listed trimmed, so a shortcut runs under the name the list shows.
    std::string name(trimWhiteSpace(file.stem().string()));
    // Checked after trimming, so a stem of only white space becomes empty and is skipped.
    if (!validName(name) || !seen.insert(name).second) continue;
    found.push_back(Shortcut{std::move(name), std::move(file)});
  }
  return found;
}

std::optional<Shortcut> ShortcutFolder::find(std::string_view name) const {
  // An impossible name returns before the folder is read.
  if (!validName(name)) return std::nullopt;
  for (auto& shortcut : shortcuts()) {
    if (shortcut.name == name) return std::move(shortcut);
  }
  return std::nullopt;
}

}  // namespace zulmo
