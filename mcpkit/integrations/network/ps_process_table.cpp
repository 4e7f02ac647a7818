/*
 * Lists processes by running the ps program through Shell::run with a 20-second limit. Its exit
 * status and standard output become the Listing unchanged. executablePath reads the /proc/PID/exe
 * link of the running system for one pid.
 */
#include "mcpkit/integrations/network/ps_process_table.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "mcpkit/platform/shell.h"

namespace zulmo {

PsProcessTable::PsProcessTable(std::string program) : program_(std::move(program)) {}

Task<ProcessTable::Listing> PsProcessTable::list() const {
  // A trailing '=' gives every column an empty header, so ps prints no header line and each output
  // line is a process.
  std::vector<std::string> arguments = {"-axo", "pid=,pcpu=,pmem=,comm="};
  const Shell::Result result =
      co_await Shell::run(program_, std::move(arguments), std::chrono::seconds(20));
  co_return Listing{result.status, result.out};
}

std::optional<std::string> PsProcessTable::executablePath(std::int64_t pid) const {
  if (pid <= 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  // A target that fills the whole buffer may be cut short, so it is treated as unreadable, and so
  // is a failed readlink.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  std::string path(target, static_cast<std::size_t>(length));
  if (path.empty() || path.front() != '/') return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace zulmo
