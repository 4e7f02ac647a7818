/*
 * Implements StoreEnv's disk access: reads are size-capped regular-file reads, and writes create
 * the parent folder 0700 before an atomic 0600 replace, stopping at the first error.
 */
#include "mcpkit/stores/store_env.h"

namespace zulmo {

StoreEnv::StoreEnv(AppPaths paths, NowFunction now)
    : paths_(std::move(paths)), now_(std::move(now)) {}

std::shared_ptr<StoreEnv> StoreEnv::fromEnvironment() {
  return std::make_shared<StoreEnv>(AppPaths::fromEnvironment());
}

std::shared_ptr<const StoreEnv> StoreEnv::plain() {
  // A single instance with empty AppPaths, built on the first call and shared by every store that
  // is given no env.
  static const auto env = std::make_shared<const StoreEnv>(AppPaths{});
  return env;
}

std::optional<std::string> StoreEnv::read(const std::filesystem::path& file,
                                          std::size_t maxBytes) const {
  return readRegularFile(file, maxBytes);
}

std::error_code StoreEnv::write(const std::filesystem::path& file, std::string_view bytes,
                                WriteDurability durability) const {
  // A bare file name has no parent, so no folder is made.
  if (file.has_parent_path()) {
    if (auto error = createDirectories(file.parent_path(), kFolderMode)) return error;
  }
  return writeFileAtomically(file, bytes, kFileMode, durability);
}

std::string unsavedText(const std::filesystem::path& file, std::error_code error) {
  return "Zulmo could not save " + file.string() + ": " + error.message() + ".";
}

}  // namespace zulmo
