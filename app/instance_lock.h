#pragma once
// One running Zulmo per data folder: only the instance that holds the lock appends to the
// activity record, so two servers never interleave the hash chain.

#include <filesystem>
#include <optional>

namespace zulmo {

class InstanceLock {
 public:
  // Takes an exclusive lock on <folder>/zulmo.lock; nothing when another process holds it.
  // Throws std::system_error when the file cannot be opened.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& folder);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zulmo
