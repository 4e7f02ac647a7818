#pragma once
// ProcessTable: the running processes, as check_process reads them.

#include <cstdint>
#include <optional>
#include <string>

#include "mcpkit/core/task.h"

namespace zulmo {

class ProcessTable {
 public:
  // The processes as `ps -axo pid=,pcpu=,pmem=,comm=` prints them: one process a line, "pid pcpu
  // pmem name" separated by runs of spaces, the name being the rest of the line. status is 0, or
  // nonzero when the processes could not be listed.
  struct Listing {
    int status = 0;
    std::string output;
  };

  virtual ~ProcessTable() = default;

  // Never throws; does not block the caller's executor.
  virtual Task<Listing> list() const = 0;
  // The full path of the program process `pid` runs, when it can be read. May block briefly; safe
  // from any thread.
  virtual std::optional<std::string> executablePath(std::int64_t pid) const = 0;
};

}  // namespace zulmo
