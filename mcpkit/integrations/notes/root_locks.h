#pragma once
// Exclusive flocks on the account roots, held for one operation, so two programs using one notes
// folder run one after the other.

#include <filesystem>
#include <vector>

#include "mcpkit/platform/unique_fd.h"

namespace zulmo::notes {

class RootLocks {
 public:
  explicit RootLocks(const std::vector<std::filesystem::path>& roots);

 private:
  std::vector<UniqueFd> fds_;
};

}  // namespace zulmo::notes
