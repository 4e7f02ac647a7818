#pragma once
// ProcProcessTable: every process under /proc, read directly, listed as procps prints
// `ps -axo pid=,pcpu=,pmem=,comm=`, and each program's path from /proc/PID/exe.
//
//   pcpu   CPU time (user and system) over the seconds since the process started, in tenths
//   pmem   resident memory over MemTotal, in tenths, at most 99.9
//   comm   the kernel's name, cut to 15 characters; " <defunct>" after a zombie's
//
// The name is cut short; the path is what lets a longer name be found. A path that cannot be read
// (another user's process, a kernel thread) is nothing; a program file replaced since it started
// reads as its old path.

#include <filesystem>

#include "mcpkit/integrations/network/process_table.h"

namespace zulmo {

class ProcProcessTable : public ProcessTable {
 public:
  // `root` is the processes folder; tests give a folder laid out like it.
  explicit ProcProcessTable(std::filesystem::path root = "/proc");

  Task<Listing> list() const override;
  std::optional<std::string> executablePath(std::int64_t pid) const override;

  // The listing of `root` now, on the calling thread: status -1 when the folder, its uptime or its
  // meminfo cannot be read. A process that ends while it is read is left out.
  static Listing read(const std::filesystem::path& root);

 private:
  std::filesystem::path root_;
};

}  // namespace zulmo
