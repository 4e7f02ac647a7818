// zulmo-shortcuts itself, and the shortcuts tools running it, on temporary shortcut folders.
#include "mcpkit/integrations/shortcuts/shortcuts_command.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/integrations/shortcuts/shortcuts_program.h"
#include "mcpkit/integrations/shortcuts/shortcuts_provider.h"
#include "mcpkit/platform/shell.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The zulmo-shortcuts binary comes from a build macro, and every command and tool call below runs
// it.
constexpr const char* kProgram = ZULMO_SHORTCUTS_PROGRAM;

// Whether the process still runs (a zombie waiting for its parent runs no more).
bool running(pid_t pid) {
  // A process that has already been reaped has no stat file, so getline fails and it counts as not
  // running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the last ')' and one space; rfind is used because the command name in
  // parentheses may itself hold ')' or spaces. With "1234 (sleep) S ...", close is 11 and line[13]
  // is 'S'.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Each test gets a fresh home holding the shortcuts folder, plus its own temporary directory set
// as TMPDIR, so that leftOver can show whether the program left temporary files behind; env_
// undoes every variable a test sets.
class ZulmoShortcutsTest : public ::testing::Test {
 protected:
  ZulmoShortcutsTest() {
    // folder_ is only a path until this point; tests that need a missing folder remove it again.
    fs::create_directory(folder_);
    env_.set("TMPDIR", temporary_.path().string());
  }

  // Mode 0755 makes the file count as a shortcut; tests pass 0644 for files that must be ignored.
  void shortcut(const std::string& file, const std::string& script,
                fs::perms mode = fs::perms(0755)) {
    test::writeText(folder_ / file, script);
    fs::permissions(folder_ / file, mode);
  }

  Shell::Result command(std::vector<std::string> arguments) {
    // --folder goes before the subcommand, so every command line starts with the folder option and
    // the tested words follow it.
    arguments.insert(arguments.begin(), {"--folder", folder_.string()});
    return Shell::runBlocking(kProgram, arguments, 30s);
  }

  // A new provider is built for each call, with a runner that takes the folder from the fixture;
  // limit defaults to the provider's own run limit and is shortened by the limit test.
  ToolResult tool(const std::string& name, JSONObject arguments = {},
                  std::chrono::seconds limit = ShortcutsProvider::kRunLimit) {
    ShortcutsProvider provider(ShortcutsProgram::runner(kProgram, [this] { return folder_; }),
                               limit);
    return test::runTask(provider.call(name, std::move(arguments)));
  }

  // Empty after every run means the program removed whatever it wrote under TMPDIR.
  std::vector<std::string> leftOver() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  test::TempDir home_;
  // Declared after home_ because members are initialised in declaration order and this one is
  // built from home_.
  fs::path folder_ = home_ / "Shortcuts";
  test::TempDir temporary_;
  test::EnvGuard env_;
};

// Gives "" when the result has no text, so comparisons need no null check.
std::string textOf(const ToolResult& result) {
  return result.firstText() ? *result.firstText() : std::string();
}

// Of the nine entries made, four names are expected: Backup (.py and .sh fold into one), the link
// to an executable under the link's own name, Morning Routine and tea. Non-executable, hidden and
// two-dot files, the folder and the dangling link are left out.
TEST_F(ZulmoShortcutsTest, ListsExecutableFilesByNameWithoutExtension) {
  shortcut("Morning Routine.sh", "#!/bin/sh\n");
  shortcut("Backup.py", "#!/bin/sh\n");
  shortcut("Backup.sh", "#!/bin/sh\n");  // the same name: listed once
  shortcut("tea", "#!/bin/sh\n");
  shortcut("notes.txt", "not a program", fs::perms(0644));
  shortcut(".hidden.sh", "#!/bin/sh\n");
  shortcut("two..dots.sh", "#!/bin/sh\n");
  fs::create_directory(folder_ / "Folder");
  fs::create_symlink(folder_ / "tea", folder_ / "Linked Tea");
  fs::create_symlink(folder_ / "gone", folder_ / "Dangling");

  const auto listed = command({"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The order is by bytes, so capitalised names come before "tea"; the command ends every name
  // with a newline, while the tool text has no final one.
  EXPECT_EQ(listed.out, "Backup\nLinked Tea\nMorning Routine\ntea\n");
  EXPECT_EQ(textOf(tool("list_shortcuts")), "Backup\nLinked Tea\nMorning Routine\ntea");
}

TEST_F(ZulmoShortcutsTest, ATrimmedNameRunsItsShortcut) {
  // Leading space and a trailing no-break space are trimmed from the name, so the shortcut is
  // listed and run as "Tea".
  shortcut(" Tea\u00A0.sh", "#!/bin/sh\necho brewed\n");
  shortcut("\u2028.sh", "#!/bin/sh\n");  // nothing but white space: no name
  EXPECT_EQ(textOf(tool("list_shortcuts")), "Tea");
  const auto ran = tool("run_shortcut", {{"name", "Tea"}});
  EXPECT_FALSE(ran.failed()) << textOf(ran);
  EXPECT_EQ(textOf(ran), "brewed\n");
}

// The fixture made an empty folder, so the first call sees an existing folder with nothing in it.
TEST_F(ZulmoShortcutsTest, NoFolderOrAnEmptyOneHoldsNoShortcuts) {
  EXPECT_EQ(textOf(tool("list_shortcuts")), "There are no shortcuts on this computer yet.");
  fs::remove(folder_);
  // A missing folder is no error for the command: status 0 and no output.
  const auto listed = command({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(textOf(tool("list_shortcuts")), "There are no shortcuts on this computer yet.");
}

TEST_F(ZulmoShortcutsTest, InputArrivesOnStandardInputAndInTheEnvironment) {
  shortcut("Shout.sh",
           "#!/bin/sh\nprintf '  stdin=%s env=%s  \\n' \"$(cat)\" \"$ZULMO_INPUT\"\n"
           "echo 'a warning' >&2\n");
  const auto result =
      tool("run_shortcut", {{"name", JSONValue(" Shout ")}, {"input", JSONValue("good morning")}});
  EXPECT_FALSE(result.failed());
  EXPECT_EQ(textOf(result), "  stdin=good morning env=good morning  \n");
  EXPECT_EQ(leftOver(), std::vector<std::string>{});

  // Without input: nothing to read, no variable, even one this process has.
  env_.set("ZULMO_INPUT", "stale");
  shortcut("Check.sh", "#!/bin/sh\nprintf '[%s]%s' \"$(cat)\" \"${ZULMO_INPUT-unset}\"\n");
  // ${ZULMO_INPUT-unset} tells an empty variable from an absent one, so this proves the stale
  // value is removed from the child's environment.
  EXPECT_EQ(textOf(tool("run_shortcut", {{"name", JSONValue("Check")}})), "[]unset");

  // Too long for a variable: all of it on standard input, no variable.
  const std::string big(200 * 1024, 'x');
  shortcut("Count.sh", "#!/bin/sh\nprintf '%s %s' \"$(wc -c)\" \"${ZULMO_INPUT-unset}\"\n");
  // 200 KiB goes whole through standard input, as wc -c's count shows, and the variable is not
  // set.
  EXPECT_EQ(textOf(tool("run_shortcut", {{"name", JSONValue("Count")}, {"input", JSONValue(big)}})),
            std::to_string(big.size()) + " unset");
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

TEST_F(ZulmoShortcutsTest, OutputFileAndStandardStreams) {
  shortcut("Hello.sh", "#!/bin/sh\necho hello\necho 'to the log' >&2\n");
  const auto output = temporary_ / "out.txt";
  // With --output-path, standard output goes to the file only, while standard error still reaches
  // the caller.
  const auto run = command({"run", "Hello", "--output-path", output.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "to the log\n");
  EXPECT_EQ(test::readText(output), "hello\n");
  // The output file is created readable and writable by its owner alone, 0600.
  EXPECT_EQ(fs::status(output).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(output);

  // Without an output file the output is the command's own.
  const auto plain = command({"run", "Hello"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "hello\n");

  shortcut("Blank.sh", "#!/bin/sh\nprintf '  \\n\\t\\n'\n");
  // Output that is only white space counts as none and is replaced by a confirmation, as is output
  // not asked for with capture_output false.
  EXPECT_EQ(textOf(tool("run_shortcut", {{"name", JSONValue("Blank")}})),
            "Ran the \"Blank\" shortcut.");
  EXPECT_EQ(textOf(tool("run_shortcut",
                        {{"name", JSONValue("Hello")}, {"capture_output", JSONValue(false)}})),
            "Ran the \"Hello\" shortcut.");
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

TEST_F(ZulmoShortcutsTest, NamesThatAreNoShortcut) {
  shortcut("Backup.sh", "#!/bin/sh\necho ran\n");
  shortcut("Private.sh", "#!/bin/sh\necho ran\n", fs::perms(0644));
  shortcut(".Hidden.sh", "#!/bin/sh\necho ran\n");
  fs::create_directory(home_ / "Elsewhere");
  test::writeText(home_ / "Elsewhere" / "Escape.sh", "#!/bin/sh\necho escaped\n");
  fs::permissions(home_ / "Elsewhere" / "Escape.sh", fs::perms(0755));

  // Lookup is case sensitive and takes no extension; non-executable and hidden files, names with a
  // slash or "..", and "-" all fail the same way.
  for (const char* name : {"Nope", "backup", "Backup.sh", "Private", ".Hidden", "Hidden",
                           "../Elsewhere/Escape", "Elsewhere/Escape", "..", "Backup/..", "-"}) {
    SCOPED_TRACE(name);
    const auto run = command({"run", name});
    // An unknown name exits 1, mentions "find shortcut" on standard error and prints nothing.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("find shortcut"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    const auto result = tool("run_shortcut", {{"name", JSONValue(name)}});
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(textOf(result), "There is no shortcut called \"" + std::string(name) +
                                  "\" on this computer. Run list_shortcuts to see the names.");
  }
  // A name that looks like an option is still a name.
  shortcut("--output-path", "#!/bin/sh\necho dashes\n");
  // The tool passes the name so that it is never read as an option, and the file has no extension
  // to strip.
  EXPECT_EQ(textOf(tool("run_shortcut", {{"name", JSONValue("--output-path")}})), "dashes\n");
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

TEST_F(ZulmoShortcutsTest, FailuresAreReported) {
  shortcut("Full.sh", "#!/bin/sh\necho partial\necho 'The disk is full.' >&2\nexit 3\n");
  auto result = tool("run_shortcut", {{"name", JSONValue("Full")}});
  EXPECT_TRUE(result.failed());
  // On failure the trimmed standard error becomes the message and "partial" from standard output
  // is dropped.
  EXPECT_EQ(textOf(result), "The disk is full.");

  shortcut("Quiet.sh", "#!/bin/sh\nexit 1\n");
  // A failure that wrote nothing to standard error gets a general message.
  EXPECT_EQ(textOf(tool("run_shortcut", {{"name", JSONValue("Quiet")}})),
            "Shortcuts could not do that.");

  shortcut("Crash.sh", "#!/bin/sh\nkill -USR1 $$\n");
  result = tool("run_shortcut", {{"name", JSONValue("Crash")}});
  EXPECT_TRUE(result.failed());
  // A shortcut ended by a signal is reported with the signal's number and its description.
  EXPECT_EQ(textOf(result),
            "The shortcut \"Crash\" was ended by signal 10 (User defined signal 1).");

  shortcut("NoInterpreter.sh", "echo ran without a shell\n");
  result = tool("run_shortcut", {{"name", JSONValue("NoInterpreter")}});
  EXPECT_TRUE(result.failed());
  // A script without a #! line cannot be started, and the message says why.
  EXPECT_NE(textOf(result).find("a script needs a #! line"), std::string::npos) << textOf(result);

  const auto missingInput =
      command({"run", "Quiet", "--input-path", (temporary_ / "missing.txt").string()});
  EXPECT_EQ(missingInput.status, 1);
  // A missing input file exits 1 and quotes the system's error text.
  EXPECT_EQ(missingInput.err, "Could not read the input file " +
                                  (temporary_ / "missing.txt").string() +
                                  ": No such file or directory.\n");

  fs::permissions(folder_, fs::perms::none);
  // The access check keeps the listing assertion from running under root, which can still read a
  // folder with no permissions.
  if (::access(folder_.c_str(), R_OK) != 0) {  // root reads it anyway
    result = tool("list_shortcuts");
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(textOf(result),
              "Could not read the shortcuts folder " + folder_.string() + ": Permission denied.");
  }
  // Permissions are restored so the temporary home can be removed when the test ends.
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

TEST_F(ZulmoShortcutsTest, WrongCommandLines) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"launch"},
      {"run"},
      {"list", "extra"},
      {"run", "A", "--input-path"},
      {"run", "A", "--verbose", "x"},
      {"run", "A", "--output-path", "a", "--output-path", "b"}};
  for (const auto& line : lines) {
    const auto run = command(line);
    // Each malformed command line exits 2 and prints usage, unlike a lookup failure, which exits
    // 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage: zulmo-shortcuts"), std::string::npos);
  }
  // A relative folder is refused with status 1 before any listing is done.
  const auto relative = Shell::runBlocking(kProgram, {"--folder", "Shortcuts", "list"}, 30s);
  EXPECT_EQ(relative.status, 1);
  EXPECT_EQ(relative.err, "The shortcuts folder must be an absolute path, not \"Shortcuts\".\n");
}

// The stop at the limit ends the shortcut and everything it started, even what ignores SIGTERM
// or left for a session of its own; the limit here is one second instead of sixty.
TEST_F(ZulmoShortcutsTest, TheLimitStopsTheWholeShortcut) {
  const auto pids = home_ / "pids";
  // The script records four pids in turn: its own, a plain background sleep, a subshell ignoring
  // TERM and a setsid shell, which gets the pid file as $0.
  shortcut("Forever.sh",
           "#!/bin/sh\n"
           "echo $$ > '" +
               pids.string() +
               "'\n"
               "sleep 300 &\necho $! >> '" +
               pids.string() +
               "'\n"
               "(trap '' TERM; exec sleep 300) &\necho $! >> '" +
               pids.string() +
               "'\n"
               // A session of its own, away from the group: found as a descendant.
               "setsid sh -c 'echo $$ >> \"$0\"; exec sleep 300' '" +
               pids.string() +
               "' &\n"
               "while [ \"$(wc -l < '" +
               pids.string() +
               "')\" -lt 4 ]; do sleep 0.05; done\n"
               "echo started\nwait\n");
  const auto result =
      tool("run_shortcut", {{"name", JSONValue("Forever")}, {"input", JSONValue("x")}}, 1s);
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(textOf(result),
            "The \"Forever\" shortcut was still running after a minute, so Zulmo stopped it. "
            "Shortcuts that wait for someone to click something cannot be run this way.");
  EXPECT_EQ(leftOver(), std::vector<std::string>{});

  std::vector<pid_t> started;
  std::istringstream lines(test::readText(pids));
  for (pid_t pid; lines >> pid;) started.push_back(pid);
  // The per-pid wait below allows up to 1000 × 10 ms, ten seconds, for each process to be finished
  // off.
  ASSERT_EQ(started.size(), 4u);
  for (pid_t pid : started) {
    // SIGKILL is delivered at once, but the kernel may take a moment to finish a process off.
    for (int i = 0; i < 1000 && running(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(pid)) << pid;
    // Kills any survivor so that a failing run leaves no sleeps behind.
    if (running(pid)) ::kill(pid, SIGKILL);
  }
}

// Stand-ins for systemd-run and systemctl that write down how they were called; systemd-run then
// runs what follows "--", as the real one does inside the scope it made.
class ScopedShortcutsTest : public ZulmoShortcutsTest {
 protected:
  // This class's tool(name, body) hides the fixture's tool(name, arguments), so tests here build
  // their provider directly.
  ScopedShortcutsTest() {
    fs::create_directory(tools_);
    tool("systemd-run", "while [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n");
    tool("systemctl", "");
  }

  void tool(const std::string& name, const std::string& body) {
    test::writeText(tools_ / name,
                    "#!/bin/sh\necho \"" + name + " $*\" >>'" + calls_.string() + "'\n" + body);
    fs::permissions(tools_ / name, fs::perms(0755));
  }

  std::vector<std::string> calls() const {
    // With no call made yet there is no calls file, which gives an empty list.
    std::istringstream lines(fs::exists(calls_) ? test::readText(calls_) : std::string());
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    return found;
  }

  fs::path tools_ = home_ / "tools";
  fs::path calls_ = home_ / "calls";
};

TEST_F(ScopedShortcutsTest, EachRunHasAScopeThatTheLimitStops) {
  shortcut("Tea.sh", "#!/bin/sh\necho brewed\n");
  shortcut("Forever.sh", "#!/bin/sh\nexec sleep 30\n");
  const ShortcutsProgram::Scope scope{tools_ / "systemd-run", tools_ / "systemctl"};
  ShortcutsProvider provider(ShortcutsProgram::runner(
                                 kProgram, [this] { return folder_; }, scope),
                             1s);

  const auto ran = test::runTask(provider.call("run_shortcut", {{"name", "Tea"}}));
  EXPECT_EQ(textOf(ran), "brewed\n");
  const auto stopped = test::runTask(provider.call("run_shortcut", {{"name", "Forever"}}));
  EXPECT_TRUE(stopped.failed());

  const auto made = calls();
  // Three calls are expected: one systemd-run per run and one systemctl stop for the run that hit
  // the one-second limit.
  ASSERT_EQ(made.size(), 3U) << ::testing::PrintToString(made);
  const std::string prefix = "systemd-run --user --scope --quiet --collect --unit=";
  std::smatch unit;
  for (std::size_t i : {0U, 1U}) {
    const std::regex line(prefix + "(zulmo-shortcut-[0-9a-f]{16}) -- " + kProgram + " --folder " +
                          folder_.string() + " run " + (i == 0 ? "Tea" : "Forever") + "( .*)?");
    EXPECT_TRUE(std::regex_match(made[i], unit, line)) << made[i];
  }
  // unit keeps its match from the last loop pass, the Forever run, so the stop names that run's
  // scope.
  EXPECT_EQ(made[2], "systemctl --user stop " + unit[1].str() + ".scope");
  // 31 characters cover "zulmo-shortcut-" and its 16 hex digits, so the two runs must have
  // different unit names.
  EXPECT_NE(made[0].substr(prefix.size(), 31), made[1].substr(prefix.size(), 31));
}

TEST_F(ScopedShortcutsTest, AScopeOnlyWhereAUserManagerAnswers) {
  const auto runtime = home_ / "runtime";
  fs::create_directories(runtime / "systemd");
  env_.set("XDG_RUNTIME_DIR", runtime.string());
  env_.set("PATH", tools_.string());
  // A runtime directory with no socket in it gives no scope.
  EXPECT_FALSE(ShortcutsProgram::userScope());

  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto socket = (runtime / "systemd" / "private").string();
  // Room for the terminating zero is left because the zero-initialised address keeps the byte
  // after the copied path.
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  socket.copy(address.sun_path, socket.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The listener is closed before ASSERT_TRUE so an early return cannot leak the descriptor; with
  // the socket bound, the tools are found on PATH.
  const auto scope = ShortcutsProgram::userScope();
  ::close(listener);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->systemdRun, tools_ / "systemd-run");
  EXPECT_EQ(scope->systemctl, tools_ / "systemctl");

  env_.set("PATH", "/nonexistent");
  // Tools missing from PATH, or no XDG_RUNTIME_DIR, also give no scope.
  EXPECT_FALSE(ShortcutsProgram::userScope());
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_FALSE(ShortcutsProgram::userScope());
}

}  // namespace
}  // namespace zulmo
