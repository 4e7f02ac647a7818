#pragma once
// One running Zulmo per data folder: only the instance that holds the lock appends to the
// activity record, so two servers never interleave the hash chain.

#include <filesystem>
#include <optional>

#include "mcpkit/platform/unique_fd.h"

namespace zulmo {

class InstanceLock {
 public:
  // Takes an exclusive lock on <folder>/zulmo.lock; nothing when another process holds it.
  // Throws std::system_error when the file cannot be opened.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& folder);
  // Whether another process holds the lock of `folder` now: an instance runs there, whether or
  // not it can be reached. Takes the lock for a moment when nobody does, so acquire() waits a
  // little for a lock that is held.
  static bool isHeld(const std::filesystem::path& folder);

  // The lock is released when the descriptor closes.
 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace zulmo
