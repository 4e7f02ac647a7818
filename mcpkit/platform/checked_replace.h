#pragma once
// Replacing a file that other programs write too (a sync tool, an editor) without losing their
// write: the one function beside atomic_file.h's whole-file writes (implemented with them).

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

struct stat;

namespace zulmo {

// Replaces `path` with `bytes`, as writeFileAtomically does (synced), but only while it still holds
// the version the caller read: for files other programs write too (a sync tool, an editor). The
// new file is swapped in with renameat2(RENAME_EXCHANGE) and the file swapped out is checked with
// `asRead` (its name for now, and its lstat); when it is another version, an outside write landed
// after the read, and that version is swapped back: nothing is lost, and `replaced` is false so
// the caller can read again. A file that is gone is not replaced either. The error of the write,
// if any.
std::error_code replaceFileIfUnchanged(
    const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode,
    const std::function<bool(const std::filesystem::path& aside, const struct stat& info)>& asRead,
    bool& replaced);

}  // namespace zulmo
