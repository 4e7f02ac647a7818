#pragma once
// The folder layout of a vdir of reminders lists (docs/formats/reminders.md):
//
//   <root>/<list folder>/displayname   the list's title (the folder name when missing)
//   <root>/<list folder>/<name>.ics    one iCalendar object
//
// Hidden entries (a leading ".") are never lists or reminder files.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcpkit/core/permission_state.h"
#include "mcpkit/integrations/reminders/reminders_backend.h"

namespace zulmo {

// The folder name of a list Zulmo creates itself (its title lives in "displayname").
inline constexpr std::string_view kDefaultListFolder = "reminders";
// Files Zulmo creates: readable and writable by the owner only.
inline constexpr std::filesystem::perms kNewFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

struct ListFolder {
  std::filesystem::path path;
  ReminderList list;  // id: the folder name; title: its displayname
};

// notRequested while the root does not exist; granted when it is a folder this process may read
// and write; denied otherwise.
PermissionState vdirRootState(const std::filesystem::path& root);
// The lists, ordered by folder name.
std::vector<ListFolder> scanListFolders(const std::filesystem::path& root);
// The .ics files of a list, ordered by name.
std::vector<std::filesystem::path> scanReminderFiles(const std::filesystem::path& folder);
// The first list whose title matches `name` ignoring case (Unicode-aware), or whose folder name is
// exactly `name`; throws RemindersError::listNotFound.
const ListFolder& findListFolder(const std::vector<ListFolder>& folders, const std::string& name);
// Creates the folder `root`/kDefaultListFolder with the displayname `title`; the first error.
std::error_code createListFolder(const std::filesystem::path& root, std::string_view title);

}  // namespace zulmo
