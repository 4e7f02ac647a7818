#pragma once
// PsProcessTable: /bin/ps -axo pid=,pcpu=,pmem=,comm= through the shell runner (20-second limit),
// and each program's path from /proc/PID/exe.
//
// procps cuts the name to 15 characters; the path is what lets a longer name be found. A path that
// cannot be read (another user's process, a kernel thread) is nothing; a program file replaced
// since it started reads as its old path.

#include "mcpkit/integrations/network/process_table.h"

namespace zulmo {

class PsProcessTable : public ProcessTable {
 public:
  // `program` is the lister to run; tests name one that is missing.
  explicit PsProcessTable(std::string program = "/bin/ps");

  Task<Listing> list() const override;
  std::optional<std::string> executablePath(std::int64_t pid) const override;

 private:
  std::string program_;
};

}  // namespace zulmo
