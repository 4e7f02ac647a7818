#include "mcpkit/platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/async.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// The numbers a script printed, in order.
std::vector<pid_t> numbersIn(const std::string& text) {
  std::istringstream words(text);
  std::vector<pid_t> numbers;
  pid_t number;
  while (words >> number) numbers.push_back(number);
  return numbers;
}

TEST(ShellTest, EchoGivesItsOutputAndStatusZero) {
  const auto result = test::runTask(Shell::run("/bin/echo", {"hello"}, 20s));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "hello\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.message(), "hello");
}

TEST(ShellTest, ArgumentsReachTheProgramAsGiven) {
  const auto result = Shell::runBlocking("/bin/echo", {"$HOME", "a  b", "'q'", "*"}, 20s);
  EXPECT_EQ(result.out, "$HOME a  b 'q' *\n");
}

TEST(ShellTest, MissingProgramGivesMinusOneAndADescription) {
  const auto result = test::runTask(Shell::run("/nonexistent/zulmo-no-such-program", {}, 20s));
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("/nonexistent/zulmo-no-such-program"), std::string::npos) << result.err;
  EXPECT_EQ(result.message(), result.err);
}

TEST(ShellTest, ProgramThatIsNotExecutableGivesMinusOne) {
  const auto result = Shell::runBlocking("/etc/hostname", {}, 20s);
  EXPECT_EQ(result.status, -1);
  EXPECT_FALSE(result.err.empty());
}

TEST(ShellTest, ExitStatusAndOutputOnlyOnStandardOutput) {
  const auto result = Shell::runBlocking("/bin/sh", {"-c", "echo ' only out '; exit 1"}, 20s);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.message(), "only out");
}

TEST(ShellTest, ProgramPastTheLimitIsTerminated) {
  const auto result = test::runTask(Shell::run("/bin/sleep", {"10"}, 2s));
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.status, SIGTERM);
}

TEST(ShellTest, OutputWrittenBeforeTheLimitIsKept) {
  const auto result = Shell::runBlocking(
      "/bin/sh", {"-c", "echo started; echo warming >&2; exec /bin/sleep 10"}, 1s);
  EXPECT_EQ(result.status, SIGTERM);
  EXPECT_EQ(result.out, "started\n");
  EXPECT_EQ(result.err, "warming\n");
}

TEST(ShellTest, ProgramThatClosedItsStreamsIsStillEndedAtTheLimit) {
  const auto result =
      Shell::runBlocking("/bin/sh", {"-c", "exec >&- 2>&-; exec /bin/sleep 10"}, 1s);
  EXPECT_EQ(result.status, SIGTERM);
}

TEST(ShellTest, LimitEndsWhatTheProgramStarted) {
  // Each script prints its own pid (its group's id) and a grandchild's, which holds the pipes.
  struct Case {
    const char* name;
    const char* script;
    int status;
    bool leavesGroup;
  };
  std::vector<Case> cases = {
      // The program is done at once; what it left behind is ended at the limit.
      {"grandchild holds the pipes", "/bin/sleep 30 & echo $$ $!", 0, false},
      // Nobody heeds SIGTERM: the group is killed after the grace period.
      {"SIGTERM ignored", "trap '' TERM; /bin/sleep 30 & echo $$ $!; exec /bin/sleep 30", SIGKILL,
       false},
  };
  // Out of the limit's reach, the grandchild keeps the pipes: the run still ends, with what was
  // read.
  if (std::filesystem::exists("/usr/bin/setsid")) {
    cases.push_back(
        {"grandchild left the group", "/usr/bin/setsid /bin/sleep 30 & echo $$ $!", 0, true});
  }
  // All at once: each waits for the limit and the graces.
  boost::asio::io_context context;
  std::vector<Shell::Result> results(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    boost::asio::co_spawn(
        context,
        [&, i]() -> boost::asio::awaitable<void> {
          std::vector<std::string> arguments{"-c", cases[i].script};
          results[i] = co_await Shell::run("/bin/sh", std::move(arguments), 1s);
        },
        boost::asio::detached);
  }
  context.run();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(results[i].status, c.status) << c.name;
    const auto pids = numbersIn(results[i].out);
    ASSERT_EQ(pids.size(), 2u) << c.name << ": " << results[i].out;
    EXPECT_TRUE(test::groupEnds(pids[0])) << c.name;
    EXPECT_EQ(test::isRunning(pids[1]), c.leavesGroup) << c.name;
    if (c.leavesGroup) ::kill(pids[1], SIGKILL);
  }
}

TEST(ShellTest, DestroyedRunKillsItsGroup) {
  const test::TempDir folder;
  const auto written = folder / "pids";
  {
    boost::asio::io_context context;
    boost::asio::co_spawn(
        context,
        Shell::run("/bin/sh",
                   {"-c",
                    "/bin/sleep 30 & echo $$ $! >\"$1.part\" && /bin/mv \"$1.part\" \"$1\"; "
                    "exec /bin/sleep 30",
                    "sh", written.string()},
                   60s),
        boost::asio::detached);
    for (int i = 0; i < 1000 && !std::filesystem::exists(written); ++i) {
      context.run_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(written));
  }
  const auto pids = numbersIn(test::readText(written));
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(test::groupEnds(pids[0]));
  EXPECT_TRUE(test::ends(pids[1]));
}

TEST(ShellTest, LimitKeepsWholeSecondsOnly) {
  struct Case {
    Shell::Limit limit;
    long long seconds;
  };
  const Case cases[] = {
      {2.9s, 2}, {2s, 2},  {std::chrono::milliseconds(2900), 2}, {0.5s, 0},
      {20s, 20}, {-3s, 0}, {Shell::Limit(std::nan("")), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shell::wholeSeconds(c.limit).count(), c.seconds) << c.limit.count();
  }
}

TEST(ShellTest, BothStreamsAreDrainedTogether) {
  // 1 MB is far more than a pipe holds: read one stream after the other, the writer would block on
  // the stream not being read until the limit ended it.
  struct Case {
    const char* script;
    std::size_t outSize;
    std::size_t errSize;
  };
  const Case cases[] = {
      {"/usr/bin/head -c 1048576 /dev/zero >&2; echo done", 5, 1048576},
      {"/usr/bin/head -c 1048576 /dev/zero; echo done >&2", 1048576, 5},
  };
  for (const auto& c : cases) {
    const auto result = Shell::runBlocking("/bin/sh", {"-c", c.script}, 60s);
    EXPECT_EQ(result.status, 0) << c.script;
    EXPECT_EQ(result.out.size(), c.outSize) << c.script;
    EXPECT_EQ(result.err.size(), c.errSize) << c.script;
  }
}

// Each stream keeps at most the cap, says where it was cut, and the program is never held up by
// what is dropped: it runs to its own end.
TEST(ShellTest, OutputPastTheCapIsCutAndSaidSo) {
  struct Case {
    const char* script;
    std::size_t cap;
    std::string out;
    std::string err;
  };
  const std::string cut = "\n… (output cut at 1 KiB)";
  const Case cases[] = {
      {"/usr/bin/head -c 1048576 /dev/zero | tr '\\0' a; echo done >&2", 1024,
       std::string(1024, 'a') + cut, "done\n"},
      {"/usr/bin/head -c 1048576 /dev/zero | tr '\\0' b >&2; echo done", 1024, "done\n",
       std::string(1024, 'b') + cut},
      // Exactly the cap is not cut; a line ending at the cut is not doubled.
      {"printf '%1023s\\n' x", 1024, std::string(1022, ' ') + "x\n", ""},
      {"printf '%1023s\\ny' x", 1024, std::string(1022, ' ') + "x\n… (output cut at 1 KiB)", ""},
      // A character split by the cut is left out whole (é is two bytes: the 1024th is its first).
      {"printf '%1023s\\303\\251' x", 1024, std::string(1022, ' ') + "x" + cut, ""},
  };
  for (const auto& c : cases) {
    const auto result = Shell::runBlocking("/bin/sh", {"-c", c.script}, 60s, c.cap);
    EXPECT_EQ(result.status, 0) << c.script;
    EXPECT_EQ(result.out, c.out) << c.script;
    EXPECT_EQ(result.err, c.err) << c.script;
  }
  // The default cap: 16 MiB per stream.
  const auto result =
      Shell::runBlocking("/bin/sh", {"-c", "/usr/bin/head -c 17000000 /dev/zero >&2"}, 60s);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err.size(),
            Shell::kOutputCap + std::string("\n… (output cut at 16 MiB)").size());
  EXPECT_TRUE(result.err.ends_with("\n… (output cut at 16 MiB)"));
}

TEST(ShellTest, InvalidUTF8IsReplaced) {
  const auto result = Shell::runBlocking("/usr/bin/printf", {"a\\377b"}, 20s);
  EXPECT_EQ(result.out,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ShellTest, ProgramGetsOnlyTheStandardStreams) {
  // A descriptor this process left inheritable must not reach the program.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const int high = ::dup2(leaked, 200);
  ASSERT_EQ(high, 200);
  const auto result = Shell::runBlocking("/bin/ls", {"-1", "/proc/self/fd"}, 20s);
  ::close(high);
  ::close(leaked);
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    // 0 to 2 are the streams; ls itself holds the folder it lists open.
    EXPECT_TRUE(line == "0" || line == "1" || line == "2" || line == "3") << line;
  }
}

TEST(ShellTest, MessageChoosesTheStreamByStatus) {
  struct Case {
    Shell::Result result;
    const char* message;
  };
  const Case cases[] = {
      {{0, " \thi\r\n", "ignored"}, "hi"},
      {{1, "out", "\n failed \n"}, "failed"},
      {{1, " out\n", " \n"}, "out"},
      {{-1, "", "could not start"}, "could not start"},
      {{0, "\n", "err"}, ""},
      {{15, "", ""}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result.message(), c.message) << c.result.out << "|" << c.result.err;
  }
}

}  // namespace
}  // namespace zulmo
