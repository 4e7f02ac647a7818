/*
 * Tests the shortcuts tool provider against a fake command that takes the place of the real one.
 * The fake records each argument list and time limit, reads any input file it is handed while that
 * file still exists, and writes the output file when given text to produce. Each call builds a
 * fresh provider on the fake's runner, and the fixture points TMPDIR at an empty folder that must
 * stay empty after every run. The last two tests cover ShortcutsProgram: how an exit status maps
 * to a timeout, and where the shortcuts folder setting points.
 */
#include "mcpkit/integrations/shortcuts/shortcuts_provider.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/integrations/shortcuts/shortcuts_program.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using Outcome = ShortcutsProvider::Run;
using Arguments = std::vector<std::string>;

// The failure text every run_shortcut call without a usable name must give.
constexpr const char* kNoName = "run_shortcut needs a \"name\" — the shortcut to run.";

// The shortcuts command as a script: answers every run with `outcome`, writing `produced` to the
// output file when one is asked for, and keeps what it was given.
struct FakeCommand {
  // A default outcome counts as a successful run (the RunShortcut cases pass {} and expect
  // success). With no `produced` text, the output file is never written.
  explicit FakeCommand(Outcome answer = {}, std::optional<std::string> output = std::nullopt)
      : outcome(std::move(answer)), produced(std::move(output)) {}

  Outcome outcome;
  std::optional<std::string> produced;
  // One argument list and one limit are appended per run, in step, so calls[i] and limits[i]
  // belong together.
  std::vector<Arguments> calls;
  std::vector<std::chrono::seconds> limits;
  // Captured during the run because the provider removes the input file afterwards; leftOver
  // checks that.
  std::optional<std::string> inputSeen;
  fs::perms inputMode = fs::perms::none;

  ShortcutsProvider::Runner runner() {
    return [this](Arguments arguments, std::chrono::seconds limit) -> Task<Outcome> {
      // Walks the arguments looking for an option followed by a path. The bound i + 1 < size keeps
      // a trailing option from reading past the end.
      for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--input-path") {
          inputSeen = test::readText(arguments[i + 1]);
          inputMode = fs::status(arguments[i + 1]).permissions();
        }
        if (arguments[i] == "--output-path" && produced) {
          test::writeText(arguments[i + 1], *produced);
        }
      }
      // The list is recorded only after the files are handled, since moving it out first would
      // leave nothing to scan.
      calls.push_back(std::move(arguments));
      limits.push_back(limit);
      co_return outcome;
    };
  }
};

// A new provider per call, so nothing carries over between cases except what the fake recorded.
ToolResult call(FakeCommand& command, const std::string& tool, JSONObject arguments = {}) {
  ShortcutsProvider provider(command.runner());
  return test::runTask(provider.call(tool, std::move(arguments)));
}

// Gives an empty string when the result has no text, so expected-text comparisons never
// dereference an empty optional.
std::string textOf(const ToolResult& result) {
  return result.firstText() ? *result.firstText() : std::string();
}

// Where the provider puts its files for one test: an empty folder that must stay empty.
class ShortcutsProviderTest : public ::testing::Test {
 protected:
  // Runs after temporary_ is constructed, so the provider's temporary files land in this test's
  // own folder.
  ShortcutsProviderTest() { env_.set("TMPDIR", temporary_.path().string()); }

  // Lists whatever remains in the temporary folder. Every test expects an empty list, whether the
  // run succeeded or failed.
  std::vector<std::string> leftOver() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  test::TempDir temporary_;
  test::EnvGuard env_;
};

TEST_F(ShortcutsProviderTest, ToolsAndPermission) {
  FakeCommand command;
  ShortcutsProvider provider(command.runner());
  EXPECT_EQ(provider.name(), "shortcuts");
  EXPECT_EQ(provider.toolNames(), (std::vector<std::string>{"list_shortcuts", "run_shortcut"}));
  const auto tools = provider.tools();
  // list_shortcuts is marked read-only and takes no arguments; run_shortcut is marked destructive
  // and needs a name.
  EXPECT_EQ(tools[0].toJSON()["annotations"], nlohmann::json({{"readOnlyHint", true}}));
  EXPECT_EQ(tools[0].toJSON()["inputSchema"],
            nlohmann::json({{"type", "object"}, {"properties", nlohmann::json::object()}}));
  EXPECT_EQ(tools[1].toJSON()["annotations"], nlohmann::json({{"destructiveHint", true}}));
  EXPECT_EQ(tools[1].toJSON()["inputSchema"]["required"], nlohmann::json({"name"}));
  EXPECT_EQ(tools[1].toJSON()["inputSchema"]["properties"]["capture_output"]["type"], "boolean");
  EXPECT_EQ(test::runTask(provider.permissionState()), PermissionState::granted);
  EXPECT_EQ(test::runTask(provider.requestPermission()), PermissionState::granted);

  // A misspelled tool name fails before anything is run.
  const auto unknown = test::runTask(provider.call("list_shortcut", {}));
  EXPECT_TRUE(unknown.failed());
  EXPECT_EQ(textOf(unknown), "Unknown tool \"list_shortcut\".");
  EXPECT_TRUE(command.calls.empty());
}

TEST_F(ShortcutsProviderTest, ListShortcuts) {
  struct Case {
    const char* label;
    Outcome outcome;
    bool failed;
    const char* text;
  };
  // clang-format off
  const Case cases[] = {
      {"names trimmed, blank lines dropped", {0, "Morning\n\n  Backup Photos \t\n\t\nTea\n", "", false},
       false, "Morning\nBackup Photos\nTea"},
      {"no shortcuts", {0, "", "", false}, false, "There are no shortcuts on this computer yet."},
      {"only blank lines", {0, "\n  \n\t\n", "", false}, false,
       "There are no shortcuts on this computer yet."},
      {"the command's own message", {1, "", "  Could not read the shortcuts folder /x: Permission denied.\n", false},
       true, "Could not read the shortcuts folder /x: Permission denied."},
      {"no message", {1, "", " \n", false}, true, "Shortcuts could not do that."},
      {"find shortcut without a name stays as it is", {1, "", "Could not find shortcut \"x\".", false},
       true, "Could not find shortcut \"x\"."},
      {"not started", {-1, "", "/opt/zulmo/zulmo-shortcuts: No such file or directory", false}, true,
       "/opt/zulmo/zulmo-shortcuts: No such file or directory"},
      {"stopped at the limit", {15, "Tea\n", "", true}, true,
       "The \"\" shortcut was still running after a minute, so Zulmo stopped it. Shortcuts that wait "
       "for someone to click something cannot be run this way."},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeCommand command(c.outcome);
    // A stray name argument is ignored: the command line is just "list".
    const auto result = call(command, "list_shortcuts", {{"name", JSONValue("ignored")}});
    EXPECT_EQ(result.failed(), c.failed);
    EXPECT_EQ(textOf(result), c.text);
    ASSERT_EQ(command.calls.size(), 1u);
    EXPECT_EQ(command.calls[0], Arguments{"list"});
    // Sixty seconds, matching the "after a minute" message.
    EXPECT_EQ(command.limits[0], std::chrono::seconds(60));
  }
}

TEST_F(ShortcutsProviderTest, RunShortcut) {
  const std::string stillRunning =
      "The \"Morning\" shortcut was still running after a minute, so Zulmo stopped it. Shortcuts "
      "that wait for someone to click something cannot be run this way.";
  struct Case {
    const char* label;
    JSONObject arguments;
    Outcome outcome;
    std::optional<std::string> produced;
    bool failed;
    std::string text;
    bool passesInput;
    bool passesOutput;
  };
  // clang-format off
  const Case cases[] = {
      {"output sent back exactly", {{"name", JSONValue("Morning")}}, {}, "  Good morning!\n\n", false,
       "  Good morning!\n\n", false, true},
      {"the name is trimmed", {{"name", JSONValue(" \tMorning\n ")}}, {}, std::nullopt, false,
       "Ran the \"Morning\" shortcut.", false, true},
      {"white space only output", {{"name", JSONValue("Morning")}}, {}, " \n\t\r\n", false,
       "Ran the \"Morning\" shortcut.", false, true},
      {"output that is no UTF-8", {{"name", JSONValue("Morning")}}, {}, std::string("\xff\xfe png"),
       false, "Ran the \"Morning\" shortcut.", false, true},
      {"capture_output false", {{"name", JSONValue("Morning")}, {"capture_output", JSONValue(false)}},
       {}, "ignored", false, "Ran the \"Morning\" shortcut.", false, false},
      {"capture_output true", {{"name", JSONValue("Morning")}, {"capture_output", JSONValue(true)}},
       {}, "sent", false, "sent", false, true},
      {"capture_output of another kind means true",
       {{"name", JSONValue("Morning")}, {"capture_output", JSONValue("false")}}, {}, "sent", false,
       "sent", false, true},
      {"input handed over", {{"name", JSONValue("Morning")}, {"input", JSONValue(" two words\n")}}, {},
       "done", false, "done", true, true},
      {"empty input is not written", {{"name", JSONValue("Morning")}, {"input", JSONValue("")}}, {},
       std::nullopt, false, "Ran the \"Morning\" shortcut.", false, true},
      {"input of another kind is not written",
       {{"name", JSONValue("Morning")}, {"input", JSONValue(std::int64_t{42})}}, {}, std::nullopt,
       false, "Ran the \"Morning\" shortcut.", false, true},
      {"unknown shortcut", {{"name", JSONValue("  Morning ")}},
       {1, "", "Error: Could not find shortcut \"Morning\" in /home/u/Shortcuts.\n", false},
       std::nullopt, true,
       "There is no shortcut called \"Morning\" on this computer. Run list_shortcuts to see the names.",
       false, true},
      {"the shortcut's own message", {{"name", JSONValue("Morning")}},
       {1, "", "\n  The disk is full.  \n", false}, "partial", true, "The disk is full.", false, true},
      {"a failure without a message", {{"name", JSONValue("Morning")}}, {1, "", "", false},
       std::nullopt, true, "Shortcuts could not do that.", false, true},
      {"stopped at the limit", {{"name", JSONValue("Morning")}}, {15, "", "", true}, "half",
       true, stillRunning, false, true},
      {"killed at the limit", {{"name", JSONValue("Morning")}}, {9, "", "", true}, std::nullopt,
       true, stillRunning, false, true},
      {"command missing", {{"name", JSONValue("Morning")}},
       {-1, "", "/usr/lib/zulmo/zulmo-shortcuts: No such file or directory", false}, std::nullopt,
       true, "/usr/lib/zulmo/zulmo-shortcuts: No such file or directory", false, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeCommand command(c.outcome, c.produced);
    const auto result = call(command, "run_shortcut", c.arguments);
    EXPECT_EQ(result.failed(), c.failed);
    EXPECT_EQ(textOf(result), c.text);
    ASSERT_EQ(command.calls.size(), 1u);
    const Arguments& line = command.calls[0];
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line[0], "run");
    // Every case's name trims to "Morning", including " \tMorning\n " and "  Morning ".
    EXPECT_EQ(line[1], "Morning");
    EXPECT_EQ(command.limits[0], std::chrono::seconds(60));

    // The rest is option pairs naming files in the temporary folder.
    std::vector<std::string> options;
    // After "run" and the name come option/path pairs. Each path must be a file directly in the
    // temporary folder named "zulmo-input-" or "zulmo-output-", then 36 characters, then ".txt".
    for (std::size_t i = 2; i + 1 < line.size(); i += 2) {
      options.push_back(line[i]);
      const fs::path file = line[i + 1];
      EXPECT_EQ(file.parent_path(), temporary_.path());
      const std::string kind = line[i] == "--input-path" ? "input" : "output";
      EXPECT_TRUE(file.filename().string().starts_with("zulmo-" + kind + "-")) << file;
      EXPECT_EQ(file.extension(), ".txt");
      EXPECT_EQ(file.stem().string().size(), std::string("zulmo-" + kind + "-").size() + 36)
          << file;
    }
    // An even length means no option is left without its path.
    EXPECT_EQ(line.size() % 2, 0u);
    std::vector<std::string> expected;
    // The input option, when present, comes before the output option.
    if (c.passesInput) expected.push_back("--input-path");
    if (c.passesOutput) expected.push_back("--output-path");
    EXPECT_EQ(options, expected);
    if (c.passesInput) {
      // The input reaches the shortcut untrimmed (" two words\n") in a file only its owner can
      // read and write.
      EXPECT_EQ(command.inputSeen, *c.arguments.at("input").textValue());
      EXPECT_EQ(command.inputMode, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(leftOver(), std::vector<std::string>{});
  }
}

// A shortcut may write far more than a reply can carry: the output file is read up to the cap
// its streams get, and the reply says where it was cut.
TEST_F(ShortcutsProviderTest, OutputPastTheCapIsCut) {
  const std::string note = "\n… (output cut at 16 MiB)";
  // Produces 1 MiB more than the cap, all 'a', so the point where the reply stops shows exactly
  // where it was cut.
  FakeCommand command({}, std::string(Shell::kOutputCap + 1024 * 1024, 'a'));
  const auto result = call(command, "run_shortcut", {{"name", JSONValue("Morning")}});
  EXPECT_FALSE(result.failed());
  const std::string text = textOf(result);
  EXPECT_EQ(text.size(), Shell::kOutputCap + note.size());
  EXPECT_TRUE(text.ends_with(note));
  // The first character that is not 'a' sits at index kOutputCap: the first cap bytes are kept
  // intact and the note follows.
  EXPECT_EQ(text.find_first_not_of('a'), Shell::kOutputCap);
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

TEST_F(ShortcutsProviderTest, NoNameRunsNothing) {
  // A missing name, blank text, an empty string, a number or null all count as no name. So does an
  // input given without a name.
  const JSONObject cases[] = {
      {},
      {{"name", JSONValue("  \n\t ")}},
      {{"name", JSONValue("")}},
      {{"name", JSONValue(std::int64_t{7})}},
      {{"name", JSONValue(nullptr)}},
      {{"input", JSONValue("text")}},
  };
  for (const auto& arguments : cases) {
    FakeCommand command;
    const auto result = call(command, "run_shortcut", arguments);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(textOf(result), kNoName);
    EXPECT_TRUE(command.calls.empty());
  }
  // No case writes its input file, even the one that carries text.
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

TEST_F(ShortcutsProviderTest, InputThatCannotBeWrittenRunsNothing) {
  // A folder where no file can be made, not even by root.
  env_.set("TMPDIR", "/proc");
  FakeCommand command;
  const auto result =
      call(command, "run_shortcut", {{"name", JSONValue("Morning")}, {"input", JSONValue("text")}});
  EXPECT_TRUE(result.failed());
  const std::string text = textOf(result);
  EXPECT_TRUE(text.starts_with("Could not hand that text to the shortcut: ")) << text;
  // Longer than the message with nothing after the colon, so a reason follows it.
  EXPECT_GT(text.size(), std::string("Could not hand that text to the shortcut: .").size()) << text;
  EXPECT_TRUE(text.ends_with(".")) << text;
  EXPECT_TRUE(command.calls.empty());
}

TEST(ShortcutsProgramTest, ARunEndedByASignalTimedOut) {
  struct Case {
    int status;
    bool timedOut;
  };
  // zulmo-shortcuts exits with 0, 1 or 2 only; anything above is the signal that ended it.
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {-1, false}, {15, true}, {9, true}};
  for (const auto& c : cases) {
    // fromShell copies status, output and error through unchanged and derives only timedOut. So
    // status 15 gives true and status 2 gives false.
    const auto run = ShortcutsProgram::fromShell(Shell::Result{c.status, "out", "err"});
    EXPECT_EQ(run.timedOut, c.timedOut) << c.status;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, "out");
    EXPECT_EQ(run.error, "err");
  }
}

TEST(ShortcutsProgramTest, FolderSetting) {
  test::TempDir config;
  test::EnvGuard env;
  env.set("ZULMO_CONFIG_DIR", config.path().string());
  EXPECT_EQ(ShortcutsProgram::folderKey.name(), "shortcutsPath");
  // With no value (nullptr) or an empty string, the folder is "Shortcuts" inside ZULMO_CONFIG_DIR;
  // any other string is used as the path.
  EXPECT_EQ(ShortcutsProgram::folderKey.read(nullptr), config.path() / "Shortcuts");
  const nlohmann::json empty = "";
  EXPECT_EQ(ShortcutsProgram::folderKey.read(&empty), config.path() / "Shortcuts");
  const nlohmann::json chosen = "/srv/scripts";
  EXPECT_EQ(ShortcutsProgram::folderKey.read(&chosen), fs::path("/srv/scripts"));
  // The command is looked up by the file name zulmo-shortcuts.
  EXPECT_EQ(ShortcutsProgram::besideExecutable().filename(), "zulmo-shortcuts");
}

}  // namespace
}  // namespace zulmo
