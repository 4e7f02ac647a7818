#pragma once
// StoreEnv: the one way the stores reach the disk and the clock, in the manner of leveldb's Env.
// It knows the app's folders (AppPaths, read from the environment once where the program starts),
// reads a store's file, replaces it atomically with mode 0600 in a folder made 0700, and tells the
// time. Every write gives its error, so that whoever asked for the change can say it was not kept.
// Tests hand a store an env whose writes fail (a full disk, a folder that refuses writes).
//
// Thread-safety: every operation may be called from any thread. Writes block (an fsync for
// synced ones): run them off the network threads, on the stores lane.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mcpkit/core/time_format.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {

class StoreEnv {
 public:
  // Mode of every store file, and of the folders made for them.
  static constexpr auto kFileMode =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  static constexpr auto kFolderMode = std::filesystem::perms::owner_all;

  explicit StoreEnv(AppPaths paths, NowFunction now = systemNow);
  virtual ~StoreEnv() = default;
  StoreEnv(const StoreEnv&) = delete;
  StoreEnv& operator=(const StoreEnv&) = delete;

  // An env over the folders of this environment (AppPaths::fromEnvironment()).
  static std::shared_ptr<StoreEnv> fromEnvironment();
  // The plain file system, for a store given its file's path and no env; knows no folders.
  static std::shared_ptr<const StoreEnv> plain();

  const AppPaths& paths() const { return paths_; }
  TimePoint now() const { return now_(); }

  // The file's bytes when it is a regular file (a symlink is not followed) of at most `maxBytes`;
  // nothing when it is missing or cannot be read.
  virtual std::optional<std::string> read(const std::filesystem::path& file,
                                          std::size_t maxBytes = kMaxStoreFileBytes) const;
  // Makes the folder (0700) when missing, then replaces the file whole with a 0600 one: a reader
  // sees the old or the new bytes, and on failure the old file is untouched.
  [[nodiscard]] virtual std::error_code write(
      const std::filesystem::path& file, std::string_view bytes,
      WriteDurability durability = WriteDurability::synced) const;

 private:
  AppPaths paths_;
  NowFunction now_;
};

// The text a store gives when its file could not be written: "Zulmo could not save FILE: WHY."
std::string unsavedText(const std::filesystem::path& file, std::error_code error);

}  // namespace zulmo
