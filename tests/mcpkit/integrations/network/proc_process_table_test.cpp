/*
 * Tests ProcProcessTable, which reads a /proc-style folder into ps-like lines that
 * NetworkProvider::parseProcessList parses. Most checks go through the check_process tool via
 * checkProcess. Live tests spawn real processes and compare with procps. FakeProcFolder builds a
 * synthetic tree with known CPU times, start times and resident pages, so the percentages, names
 * and pid order can be checked exactly.
 */
#include "mcpkit/integrations/network/proc_process_table.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcpkit/integrations/network/linux_network_status_source.h"
#include "mcpkit/integrations/network/network_provider.h"
#include "mcpkit/platform/shell.h"
#include "tests/support/async.h"
#include "tests/support/spawned_process.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Runs check_process to completion against the given table with the live network source.
ToolResult checkProcess(const std::shared_ptr<ProcessTable>& table, const std::string& name) {
  NetworkProvider provider(std::make_shared<LinuxNetworkStatusSource>(), table);
  return test::runTask(provider.call("check_process", {{"name", name}}));
}

TEST(ProcProcessTableTest, FindsAProgramByTheEndOfALongName) {
  test::TempDir dir;
  const auto program = dir / "zulmo-long-process-name-sleeper";
  // A copy of sleep under a long file name, so the kernel's 15-character name cuts it short.
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  test::SpawnedProcess sleeper(program.string(), {"30"});
  ASSERT_GT(sleeper.pid(), 0);

  // The kernel's name is "zulmo-long-proc"; the path holds the rest of it.
  const auto result = checkProcess(std::make_shared<ProcProcessTable>(), "NAME-SLEEPER");
  ASSERT_FALSE(result.failed()) << *result.firstText();
  const auto record = nlohmann::json::parse(*result.firstText());
  EXPECT_EQ(record["name"], "NAME-SLEEPER");
  EXPECT_EQ(record["running"], true);
  ASSERT_EQ(record["matches"].size(), 1u) << record.dump();
  EXPECT_EQ(record["matches"][0]["pid"], sleeper.pid());
  EXPECT_EQ(record["matches"][0]["command"], program.string());
  EXPECT_TRUE(record["matches"][0]["cpu_percent"].is_number());

  sleeper.stop();
  // Once the sleeper is stopped, the same search finds nothing.
  const auto after = checkProcess(std::make_shared<ProcProcessTable>(), "name-sleeper");
  EXPECT_EQ(nlohmann::json::parse(*after.firstText())["running"], false);
}

TEST(ProcProcessTableTest, NamesNeverReachAShell) {
  test::TempDir dir;
  const std::string marker = (dir / "ran").string();
  // Each name carries shell syntax that would create the marker file. Each must just find no
  // process, and the marker must stay absent.
  for (const std::string& name : {"; touch " + marker, "$(touch " + marker + ")",
                                  "`touch " + marker + "`", "x' && touch '" + marker}) {
    const auto result = checkProcess(std::make_shared<ProcProcessTable>(), name);
    ASSERT_FALSE(result.failed()) << name;
    EXPECT_EQ(nlohmann::json::parse(*result.firstText())["running"], false) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcProcessTableTest, AFolderThatIsNoProcessTableIsAFailure) {
  test::TempDir empty;
  // A missing root and an empty folder both fail with the same message; an empty folder is not
  // read as "no processes".
  for (const std::filesystem::path& root :
       {std::filesystem::path("/nonexistent/proc"), empty.path()}) {
    const auto result = checkProcess(std::make_shared<ProcProcessTable>(root), "node");
    EXPECT_TRUE(result.failed()) << root;
    EXPECT_EQ(*result.firstText(), "This computer could not list its processes just now.");
  }
}

TEST(ProcProcessTableTest, ExecutablePathOfThisProcess) {
  ProcProcessTable table;
  EXPECT_EQ(table.executablePath(::getpid()),
            std::filesystem::read_symlink("/proc/self/exe").string());
  // Pid 0 and negative pids have no executable path.
  EXPECT_FALSE(table.executablePath(0).has_value());
  EXPECT_FALSE(table.executablePath(-5).has_value());
}

// The same lines procps prints for this process and a sleeping child.
TEST(ProcProcessTableTest, ListsAsProcpsDoes) {
  // Skipped where procps is absent, since its output is the reference.
  if (::access("/bin/ps", X_OK) != 0) GTEST_SKIP() << "procps is not installed";
  test::SpawnedProcess sleeper("/bin/sleep", {"30"});
  ASSERT_GT(sleeper.pid(), 0);
  // The trailing '=' after each field drops the header, so ps prints one line: pid, memory percent
  // and name.
  const auto ps = test::runTask(
      Shell::run("/bin/ps", {"-o", "pid=,pmem=,comm=", "-p", std::to_string(sleeper.pid())},
                 std::chrono::seconds(20)));
  ASSERT_EQ(ps.status, 0);
  const auto ours = ProcProcessTable::read("/proc");
  ASSERT_EQ(ours.status, 0);
  const auto processes = NetworkProvider::parseProcessList(ours.output);
  const auto mine = std::find_if(processes.begin(), processes.end(),
                                 [&](const ProcInfo& p) { return p.pid == sleeper.pid(); });
  ASSERT_NE(mine, processes.end());
  std::istringstream line(ps.out);
  std::int64_t pid = 0;
  double mem = 0;
  std::string name;
  line >> pid >> mem >> name;
  EXPECT_EQ(mine->command, name);
  // Only memory is compared, since CPU figures can move between the two readings.
  EXPECT_DOUBLE_EQ(mine->memPercent, mem);
  const auto self = std::find_if(processes.begin(), processes.end(),
                                 [](const ProcInfo& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, processes.end());
  // This test binary is listed under its executable's file name cut to 15 characters, the kernel's
  // name limit.
  EXPECT_EQ(self->command,
            std::filesystem::read_symlink("/proc/self/exe").filename().string().substr(0, 15));
}

// A folder laid out like /proc, one process a row.
class FakeProcFolder {
 public:
  struct Process {
    std::int64_t pid;
    std::string comm;
    char state = 'S';
    std::uint64_t cpuSeconds = 0;
    std::uint64_t startedAt = 0;  // seconds after boot
    std::uint64_t residentPages = 0;
    std::string exe;  // the link's target; none when empty
  };

  // The tree's uptime in seconds; a process started at kUptime has run for under a second.
  static constexpr std::uint64_t kUptime = 1000;
  static constexpr std::uint64_t kMemTotalPages = 1000;  // so pages read as tenths of a percent

  // Writes uptime, meminfo, a sys folder, a self link, and per process a stat line and an optional
  // exe link. MemTotal is kMemTotalPages pages in kB; with 4 KiB pages that is 4000 kB, so one
  // resident page reads as 0.1%.
  explicit FakeProcFolder(const std::vector<Process>& processes) {
    const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    const auto pageKiB = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
    test::writeText(dir_ / "uptime", std::to_string(kUptime) + ".57 3300.12\n");
    test::writeText(dir_ / "meminfo",
                    "MemTotal:       " + std::to_string(kMemTotalPages * pageKiB) +
                        " kB\nMemFree:          1024 kB\n");
    std::filesystem::create_directories(dir_ / "sys");
    // self points at "1", so it, like sys, is a non-pid entry the reader has to pass over.
    std::filesystem::create_directory_symlink("1", dir_ / "self");
    for (const auto& p : processes) {
      const auto folder = dir_ / std::to_string(p.pid);
      std::filesystem::create_directories(folder);
      // utime and stime split the time; starttime in ticks; rss in pages.
      const std::uint64_t user = p.cpuSeconds * ticks / 2;
      // Clock ticks go half to utime and the rest to stime, so odd tick counts still add up
      // exactly.
      const std::uint64_t system = p.cpuSeconds * ticks - user;
      test::writeText(folder / "stat", std::to_string(p.pid) + " (" + p.comm + ") " + p.state +
                                           " 1 1 1 0 -1 4194560 100 0 0 0 " + std::to_string(user) +
                                           " " + std::to_string(system) + " 0 0 20 0 1 0 " +
                                           std::to_string(p.startedAt * ticks) + " 9999999 " +
                                           std::to_string(p.residentPages) +
                                           " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1\n");
      // The link is made whether or not its target exists; only the target text is read.
      if (!p.exe.empty()) std::filesystem::create_symlink(p.exe, folder / "exe");
    }
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  test::TempDir dir_;
};

// Memory comes from resident pages over 1000: 3 gives 0.3, 123 gives 12.3 and 1 gives 0.1, while
// 5000 is reported as 99.9. CPU is not capped (2000 for pid 43). A Z state adds " <defunct>", and
// the comm runs to the last ')'. A line break becomes '?', and a cut UTF-8 byte becomes U+FFFD.
// "node" finds nothing because pid 100 keeps its own name "worker". "usr" matches pids 1 and 99
// through their paths.
TEST(ProcProcessTableTest, ReadsAProcessesFolder) {
  const FakeProcFolder proc({
      {1, "systemd", 'S', 2, 0, 3, "/usr/lib/systemd/systemd"},
      // 2 CPU seconds over 1000 s; 25 over 100 s; 2000% from many threads; started this second.
      {42, "zulmo-long-proc", 'R', 25, 900, 123, "/opt/zulmo/bin/zulmo-long-process-name"},
      {43, "renderer", 'S', 2000, 900, 5000, ""},
      {44, "fresh", 'R', 0, FakeProcFolder::kUptime, 1, ""},
      // The name ends at the last parenthesis.
      {77, "my (odd) name)", 'S', 0, 0, 0, ""},
      {88, "sleep", 'Z', 0, 0, 0, ""},
      // An interpreter under its versioned program; a process that renamed itself.
      {99, "python3", 'S', 0, 0, 0, "/usr/bin/python3.11"},
      {100, "worker", 'S', 0, 0, 0, "/usr/bin/node"},
      // A line break would end the line early; a name cut inside a character.
      {101, "two\nlines", 'S', 0, 0, 0, ""},
      {102, "caf\xC3", 'S', 0, 0, 0, ""},
  });
  // A process folder that ended while it was read, and names that are no processes.
  std::filesystem::create_directories(proc / "55");
  std::filesystem::create_directories(proc / "12abc");

  struct Case {
    std::string name;
    std::vector<ProcInfo> matches;
  };
  const Case cases[] = {
      {"systemd", {{1, 0.2, 0.3, "/usr/lib/systemd/systemd"}}},
      {"process-name", {{42, 25.0, 12.3, "/opt/zulmo/bin/zulmo-long-process-name"}}},
      {"renderer", {{43, 2000, 99.9, "renderer"}}},
      {"fresh", {{44, 0.0, 0.1, "fresh"}}},
      {"(odd) name)", {{77, 0, 0, "my (odd) name)"}}},
      {"defunct", {{88, 0, 0, "sleep <defunct>"}}},
      {"python3", {{99, 0, 0, "/usr/bin/python3.11"}}},
      {"node", {}},
      {"worker", {{100, 0, 0, "worker"}}},
      {"two?lines", {{101, 0, 0, "two?lines"}}},
      {"caf", {{102, 0, 0, "caf\xEF\xBF\xBD"}}},
      {"usr", {{1, 0.2, 0.3, "/usr/lib/systemd/systemd"}, {99, 0, 0, "/usr/bin/python3.11"}}},
  };
  // One table serves every case, all read from the same fake root.
  const auto table = std::make_shared<ProcProcessTable>(proc.root());
  for (const auto& c : cases) {
    const auto result = checkProcess(table, c.name);
    ASSERT_FALSE(result.failed()) << c.name << ": " << *result.firstText();
    const auto record = nlohmann::json::parse(*result.firstText());
    EXPECT_EQ(record["running"], !c.matches.empty()) << c.name;
    ASSERT_EQ(record["matches"].size(), c.matches.size()) << c.name << ": " << record.dump();
    for (std::size_t i = 0; i < c.matches.size(); ++i) {
      const auto& match = record["matches"][i];
      EXPECT_EQ(match["pid"], c.matches[i].pid) << c.name;
      EXPECT_DOUBLE_EQ(match["cpu_percent"].get<double>(), c.matches[i].cpuPercent) << c.name;
      EXPECT_DOUBLE_EQ(match["mem_percent"].get<double>(), c.matches[i].memPercent) << c.name;
      EXPECT_EQ(match["command"], c.matches[i].command) << c.name;
    }
  }

  // Exactly one line for each process that could be read, in order of pid.
  const auto listing = ProcProcessTable::read(proc.root());
  // Folder 55 has no stat file, yet the listing as a whole still succeeds.
  ASSERT_EQ(listing.status, 0);
  std::vector<std::int64_t> pids;
  for (const auto& process : NetworkProvider::parseProcessList(listing.output)) {
    pids.push_back(process.pid);
  }
  // Pids come in numeric order (99 before 100), and 55, 12abc, sys and self give no line.
  EXPECT_EQ(pids, (std::vector<std::int64_t>{1, 42, 43, 44, 77, 88, 99, 100, 101, 102}));
}

}  // namespace
}  // namespace zulmo
