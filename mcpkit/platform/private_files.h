#pragma once
// What keeps Zulmo's own files private: its data folder holds the access key and the activity
// record (note bodies, reminder titles), so what Zulmo writes there and in its settings folder is
// readable by its owner only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zulmo {

// The mode of every file Zulmo writes for itself.
inline constexpr std::filesystem::perms kPrivateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// What keepFolderPrivate found and did.
struct FolderPrivacy {
  bool madePrivate = false;            // it was open to others and is 0700 now
  std::optional<std::string> problem;  // why it stays open to others, for the user
};
// Makes `folder` 0700 when other users may read or enter it and it belongs to this user (a folder
// people made themselves, 0755), and takes the group and others bits off the regular files named
// in `files` inside it that have them (files an earlier version made 0644). A folder that cannot
// be made private gives the reason. Links are not followed.
FolderPrivacy keepFolderPrivate(const std::filesystem::path& folder,
                                const std::vector<std::string>& files = {});

}  // namespace zulmo
