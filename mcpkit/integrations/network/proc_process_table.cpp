/*
 * Builds a ps-style process listing straight from a proc-like folder. read takes the seconds since
 * boot and the total memory first, then each numeric entry in ascending pid order. For every
 * process, line turns its stat file into "pid pcpu pmem name" with both percentages in tenths. A
 * process whose stat cannot be read or parsed is left out. list runs read on the blocking pool,
 * and executablePath resolves the exe link under the same root.
 */
#include "mcpkit/integrations/network/proc_process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/platform/unique_fd.h"

namespace zulmo {
namespace {

// /proc files report no size: read until the end.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    // A read of 0 bytes ends the file; a failing read throws away whatever was already read.
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) return std::nullopt;
    if (count == 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  // The whole text must be consumed, so "12x" and "" both give nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> list;
  std::size_t start = 0;
  while (start < text.size()) {
    // Only spaces and newlines split words. A run of separators adds no empty words, because end
    // equals start there.
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    if (end > start) list.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

// Whole seconds since boot, as procps counts a process's age.
std::optional<std::uint64_t> secondsSinceBoot(const std::filesystem::path& root) {
  const auto text = readSmallFile(root / "uptime");
  if (!text) return std::nullopt;
  const auto parts = words(*text);
  if (parts.empty()) return std::nullopt;
  // Only the first field, the uptime, is used, and its fraction is dropped: "12345.67 ..." gives
  // 12345.
  const auto seconds = parseNumber<double>(parts[0]);
  if (!seconds || *seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*seconds);
}

std::optional<std::uint64_t> memTotalKiB(const std::filesystem::path& root) {
  const auto text = readSmallFile(root / "meminfo");
  if (!text) return std::nullopt;
  constexpr std::string_view kKey = "MemTotal:";
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.starts_with(kKey)) continue;
    const auto parts = words(line.substr(kKey.size()));
    if (parts.empty()) return std::nullopt;
    const auto total = parseNumber<std::uint64_t>(parts[0]);
    // A MemTotal of 0 is rejected because line() divides by it; this keeps the divisor nonzero.
    if (!total || *total == 0) return std::nullopt;
    return total;
  }
  return std::nullopt;
}

// Tenths as procps prints them: "12.3", and whole numbers from 100 up.
std::string tenths(std::uint64_t value) {
  // Values above 999 lose their tenths digit: 1234 prints "123", 999 prints "99.9" and 5 prints
  // "0.5".
  if (value > 999) return std::to_string(value / 10);
  return std::to_string(value / 10) + "." + std::to_string(value % 10);
}

// Control characters would break the line or the terminal they are shown on (procps prints "?"),
// and the kernel cuts names at a byte, which may split a character.
std::string printableName(std::string_view comm) {
  std::string name(comm);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  // Invalid UTF-8, such as a character cut by the kernel, is passed to repairUTF8; valid names are
  // returned as they are.
  return isValidUTF8(name) ? name : repairUTF8(name);
}

struct Clock {
  std::uint64_t secondsSinceBoot = 0;
  std::uint64_t memTotalKiB = 0;
  // These defaults stay in use when sysconf gives no usable value.
  std::uint64_t ticksPerSecond = 100;
  std::uint64_t pageKiB = 4;
};

// One line for the process whose stat is `stat`: "pid pcpu pmem name".
std::optional<std::string> line(std::string_view stat, const Clock& clock) {
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so it ends at the
  // last ")".
  const std::size_t open = stat.find(" (");
  // The search runs backward from the end: for "12 (a) b) S ..." the name is "a) b".
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  const auto pid = parseNumber<std::int64_t>(stat.substr(0, open));
  if (!pid) return std::nullopt;
  const std::string_view comm = stat.substr(open + 2, close - open - 2);
  // From the state (field 3) on: utime 14, stime 15, starttime 22, rss 24.
  const auto fields = words(stat.substr(close + 1));
  // fields[0] is stat field 3, so stat field n sits at index n-3, and 22 words are needed to reach
  // rss at index 21.
  if (fields.size() < 22) return std::nullopt;
  const auto utime = parseNumber<std::uint64_t>(fields[11]);
  const auto stime = parseNumber<std::uint64_t>(fields[12]);
  const auto start = parseNumber<std::uint64_t>(fields[19]);
  const auto rss = parseNumber<std::int64_t>(fields[21]);
  if (!utime || !stime || !start || !rss) return std::nullopt;

  const std::uint64_t started = *start / clock.ticksPerSecond;
  // A start at or after the current uptime gives age 0, and CPU is then reported as 0 rather than
  // divided by zero.
  const std::uint64_t age = clock.secondsSinceBoot > started ? clock.secondsSinceBoot - started : 0;
  // In tenths of a percent: 500 ticks at 100 per second over 50 seconds is 500*1000/100/50 = 100,
  // printed "10.0".
  const std::uint64_t cpu = age == 0 ? 0 : (*utime + *stime) * 1000 / clock.ticksPerSecond / age;
  const std::uint64_t residentKiB = *rss > 0 ? static_cast<std::uint64_t>(*rss) * clock.pageKiB : 0;
  // For example, 2560 pages of 4 KiB (10240 KiB) over 1024000 KiB gives 10, printed "1.0"; the cap
  // of 999 keeps the value at 99.9 or below.
  const std::uint64_t mem = std::min<std::uint64_t>(residentKiB * 1000 / clock.memTotalKiB, 999);

  std::string name = printableName(comm);
  // State "Z" marks a zombie.
  if (fields[0] == "Z") name += " <defunct>";
  return std::to_string(*pid) + " " + tenths(cpu) + " " + tenths(mem) + " " + name;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::filesystem::path root) : root_(std::move(root)) {}

Task<ProcessTable::Listing> ProcProcessTable::list() const {
  // The lambda captures this, so the table must outlive the listing task.
  co_return co_await runBlocking([this] { return read(root_); });
}

ProcessTable::Listing ProcProcessTable::read(const std::filesystem::path& root) {
  Clock clock;
  const auto uptime = secondsSinceBoot(root);
  const auto memory = memTotalKiB(root);
  // Without uptime or total memory no percentage can be computed, so the whole listing fails with
  // status -1.
  if (!uptime || !memory) return Listing{-1, {}};
  clock.secondsSinceBoot = *uptime;
  clock.memTotalKiB = *memory;
  if (const long ticks = ::sysconf(_SC_CLK_TCK); ticks > 0) {
    clock.ticksPerSecond = static_cast<std::uint64_t>(ticks);
  }
  // Page sizes below 1 KiB would give pageKiB 0, so they keep the default of 4.
  if (const long page = ::sysconf(_SC_PAGESIZE); page >= 1024) {
    clock.pageKiB = static_cast<std::uint64_t>(page) / 1024;
  }

  DIR* folder = ::opendir(root.c_str());
  if (folder == nullptr) return Listing{-1, {}};
  std::vector<std::int64_t> pids;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    // Only all-digit entry names are processes; ".", "self" and other entries are skipped.
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (const auto pid = parseNumber<std::int64_t>(name); pid && *pid > 0) pids.push_back(*pid);
  }
  ::closedir(folder);
  // Directory order is arbitrary; sorting gives ascending pid order on every call.
  std::sort(pids.begin(), pids.end());

  Listing listing;
  for (const std::int64_t pid : pids) {
    const auto stat = readSmallFile(root / std::to_string(pid) / "stat");
    // A process that exits between the scan and this read has no stat file and is simply skipped.
    if (!stat) continue;
    if (const auto text = line(*stat, clock)) listing.output += *text + "\n";
  }
  return listing;
}

std::optional<std::string> ProcProcessTable::executablePath(std::int64_t pid) const {
  if (pid <= 0) return std::nullopt;
  const std::filesystem::path link = root_ / std::to_string(pid) / "exe";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  // readlink does not NUL-terminate. A length that fills the buffer may be cut short, so it is
  // rejected.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  std::string path(target, static_cast<std::size_t>(length));
  // Targets that are not absolute paths are treated as unreadable.
  if (path.empty() || path.front() != '/') return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is removed so a program file deleted or replaced since start still yields its old
  // path.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace zulmo
