/*
 * Tests SystemControlsProvider, the tool layer over SystemControls and Trash, using fakes.
 * FakeControls logs each control as a short word and returns a preset outcome, and FakeTrash
 * serves a preset listing and refuses to remove chosen entries. Fixture parses a JSON string into
 * the arguments and runs one tool call to completion, so each case checks the result text, the
 * failed flag and which control calls reached the fake. Cases cover the tool list and hints,
 * success texts, argument checks that run nothing, failure texts, the restart and shutdown switch,
 * and the Trash counts.
 */
#include "mcpkit/integrations/system/system_controls_provider.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/core/tool_args.h"
#include "tests/support/async.h"

namespace zulmo {
namespace {

// Records each control it is asked for and answers with `next`.
class FakeControls : public SystemControls {
 public:
  std::vector<std::string> calls;
  // Outcome every control returns; by default success with an empty message.
  ControlOutcome next{true, {}};

  Task<ControlOutcome> lockScreen() override { co_return record("lock"); }
  Task<ControlOutcome> sleepDisplay() override { co_return record("display off"); }
  Task<ControlOutcome> sleepMachine() override { co_return record("sleep"); }
  Task<ControlOutcome> setVolume(int percent) override {
    co_return record("volume " + std::to_string(percent));
  }
  Task<ControlOutcome> setMuted(bool muted) override {
    co_return record(muted ? "mute" : "unmute");
  }
  Task<ControlOutcome> setAppearance(Appearance appearance) override {
    co_return record(appearance == Appearance::dark ? "dark" : "light");
  }
  Task<ControlOutcome> restart() override { co_return record("restart"); }
  Task<ControlOutcome> shutDown() override { co_return record("shutdown"); }

 private:
  // Logs the word before returning, so a test can see a call even when next reports failure.
  ControlOutcome record(std::string call) {
    calls.push_back(std::move(call));
    return next;
  }
};

class FakeTrash : public Trash {
 public:
  // nullopt stands for a Trash that cannot be listed; the default is an empty listing.
  std::optional<std::vector<std::string>> listing = std::vector<std::string>{};
  // Entries whose removal returns false; they are never added to removed.
  std::set<std::string> stuck;
  std::vector<std::string> removed;

  std::optional<std::vector<std::string>> entries() override { return listing; }
  bool remove(const std::string& entry) override {
    if (stuck.contains(entry)) return false;
    removed.push_back(entry);
    return true;
  }
};

// Members initialise in declaration order, so controls, trash and allowShutdown exist before
// provider takes them; the lambda reads allowShutdown through this on each call, so a test can
// flip it between calls.
struct Fixture {
  std::shared_ptr<FakeControls> controls = std::make_shared<FakeControls>();
  std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
  bool allowShutdown = false;
  SystemControlsProvider provider{controls, trash, [this] { return allowShutdown; }};

  // Parses with nlohmann::json, converts to JSONValue and passes its object to provider.call;
  // every case passes a JSON object.
  ToolResult call(const std::string& tool, const std::string& argumentsJSON = "{}") {
    const auto arguments = JSONValue::fromJSON(nlohmann::json::parse(argumentsJSON));
    return test::runTask(provider.call(tool, *arguments.objectValue()));
  }
};

// Empty string when the result carries no text, so comparisons still work.
std::string textOf(const ToolResult& result) {
  return result.firstText() != nullptr ? *result.firstText() : "";
}

TEST(SystemControlsProvider, ToolsInOrderWithTheirHints) {
  Fixture f;
  EXPECT_EQ(
      f.provider.toolNames(),
      (std::vector<std::string>{"lock_screen", "sleep_display", "sleep_mac", "set_volume", "mute",
                                "set_appearance", "empty_trash", "restart_mac", "shutdown_mac"}));
  for (const auto& tool : f.provider.tools()) {
    // Only the three tools that delete files or end the session are destructive, and every other
    // tool is idempotent; value_or(false) means each of these hints has to be set for the check to
    // pass.
    const bool destructive =
        tool.name == "empty_trash" || tool.name == "restart_mac" || tool.name == "shutdown_mac";
    EXPECT_EQ(tool.annotations.destructiveHint.value_or(false), destructive) << tool.name;
    EXPECT_EQ(tool.annotations.idempotentHint.value_or(false), !destructive) << tool.name;
  }
  // Index 5 is set_appearance in the order checked above.
  const auto json = f.provider.tools()[5].toJSON();
  EXPECT_EQ(json["inputSchema"]["properties"]["mode"]["enum"], (nlohmann::json{"light", "dark"}));
  EXPECT_EQ(json["inputSchema"]["required"], (nlohmann::json{"mode"}));
  EXPECT_EQ(test::runTask(f.provider.permissionState()), PermissionState::granted);
  EXPECT_EQ(SystemControlsProvider::allowShutdownKey.name(), "systemAllowShutdown");
  // A missing stored value, passed as a null pointer, reads as false.
  EXPECT_FALSE(SystemControlsProvider::allowShutdownKey.read(nullptr));
  const nlohmann::json text = "true";  // only a real bool switches it on
  EXPECT_FALSE(SystemControlsProvider::allowShutdownKey.read(&text));
}

TEST(SystemControlsProvider, ControlsAnswerWithTheirSuccessTexts) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* call;
    const char* text;
  };
  // percent is clamped to 0..100 before reaching the control: 150 becomes 100 and -5 becomes 0;
  // mode matches regardless of case, e.g. "LIGHT" gives light.
  const Case cases[] = {
      {"lock_screen", "{}", "lock", "Locked this computer's screen."},
      {"sleep_display", "{}", "display off", "Turned this computer's screen off."},
      {"sleep_mac", "{}", "sleep", "Putting this computer to sleep."},
      {"set_volume", R"({"percent": 40})", "volume 40", "Set the volume to 40%."},
      {"set_volume", R"({"percent": 150})", "volume 100", "Set the volume to 100%."},
      {"set_volume", R"({"percent": -5})", "volume 0", "Set the volume to 0%."},
      {"set_volume", R"({"percent": 0})", "volume 0", "Set the volume to 0%."},
      {"mute", R"({"muted": true})", "mute", "Muted this computer."},
      {"mute", R"({"muted": false})", "unmute", "Unmuted this computer."},
      {"set_appearance", R"({"mode": "Dark"})", "dark", "Switched this computer to dark mode."},
      {"set_appearance", R"({"mode": "LIGHT"})", "light", "Switched this computer to light mode."},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto result = f.call(c.tool, c.arguments);
    EXPECT_FALSE(result.failed()) << c.tool << " " << c.arguments;
    EXPECT_EQ(textOf(result), c.text) << c.tool << " " << c.arguments;
    EXPECT_EQ(f.controls->calls, std::vector<std::string>{c.call}) << c.tool << " " << c.arguments;
  }
}

TEST(SystemControlsProvider, BadArgumentsRunNothing) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* text;
  };
  // Each failure comes before any control runs. A missing or null percent gets one text and a
  // present value that is not a whole number another; an unknown mode is echoed back lower-cased
  // but otherwise as given, leading space included.
  const Case cases[] = {
      {"set_volume", "{}", "set_volume needs a \"percent\" from 0 to 100."},
      {"set_volume", R"({"percent": null})", "set_volume needs a \"percent\" from 0 to 100."},
      {"set_volume", R"({"percent": 50.5})", "\"percent\" has to be a whole number from 0 to 100."},
      {"set_volume", R"({"percent": "50"})", "\"percent\" has to be a whole number from 0 to 100."},
      {"set_volume", R"({"percent": true})", "\"percent\" has to be a whole number from 0 to 100."},
      {"mute", "{}", "mute needs \"muted\" set to true or false."},
      {"mute", R"({"muted": "true"})", "mute needs \"muted\" set to true or false."},
      {"mute", R"({"muted": 1})", "mute needs \"muted\" set to true or false."},
      {"set_appearance", "{}", "set_appearance needs \"mode\" set to light or dark."},
      {"set_appearance", R"({"mode": 1})", "set_appearance needs \"mode\" set to light or dark."},
      {"set_appearance", R"({"mode": "Blue"})",
       "\"mode\" has to be light or dark. You asked for \"blue\"."},
      {"set_appearance", R"({"mode": " dark"})",
       "\"mode\" has to be light or dark. You asked for \" dark\"."},
      {"set_appearance", R"({"mode": "DUNKEL; rm -rf ~"})",
       "\"mode\" has to be light or dark. You asked for \"dunkel; rm -rf ~\"."},
      {"set_appearance", R"({"mode": "ÉCLAIR"})",
       "\"mode\" has to be light or dark. You asked for \"éclair\"."},
      {"reboot", "{}", "Unknown tool \"reboot\"."},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto result = f.call(c.tool, c.arguments);
    EXPECT_TRUE(result.failed()) << c.tool << " " << c.arguments;
    EXPECT_EQ(textOf(result), c.text) << c.tool << " " << c.arguments;
    EXPECT_TRUE(f.controls->calls.empty()) << c.tool << " " << c.arguments;
  }
}

TEST(SystemControlsProvider, FailedRunsShowTheRunsMessageOrThatDidNotWork) {
  struct Case {
    const char* tool;
    const char* arguments;
    ControlOutcome outcome;
    const char* text;
  };
  // A failure with an empty message becomes "That did not work.", any other message passes through
  // as it is, and lock_screen always answers with its own text.
  const Case cases[] = {
      {"sleep_mac", "{}", {false, ""}, "That did not work."},
      {"sleep_mac", "{}", {false, "Access denied"}, "Access denied"},
      {"set_volume",
       R"({"percent": 10})",
       {false, "Could not connect to PipeWire"},
       "Could not connect to PipeWire"},
      {"mute", R"({"muted": true})", {false, ""}, "That did not work."},
      {"set_appearance", R"({"mode": "dark"})", {false, "No such key"}, "No such key"},
      {"sleep_display", "{}", {false, ""}, "That did not work."},
      // The lock has one failure text of its own, whatever the program said.
      {"lock_screen",
       "{}",
       {false, "No session"},
       "This computer would not lock its screen just now. Nothing changed."},
      {"lock_screen",
       "{}",
       {false, ""},
       "This computer would not lock its screen just now. Nothing changed."},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.controls->next = c.outcome;
    const auto result = f.call(c.tool, c.arguments);
    EXPECT_TRUE(result.failed()) << c.tool;
    EXPECT_EQ(textOf(result), c.text) << c.tool;
  }
}

// With the switch off both tools refuse without reaching the controls; once it is on both run, and
// after it is off again restart is refused and the call count stays at 2.
TEST(SystemControlsProvider, RestartAndShutdownFollowTheSwitchAtEveryCall) {
  const std::string refusal =
      "Restart and shutdown are turned off. Open Zulmo Settings, go to System, and switch on "
      "\"Allow restart and shutdown\" first.";
  Fixture f;
  for (const char* tool : {"restart_mac", "shutdown_mac"}) {
    const auto result = f.call(tool);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(textOf(result), refusal);
  }
  EXPECT_TRUE(f.controls->calls.empty());

  f.allowShutdown = true;
  EXPECT_EQ(textOf(f.call("restart_mac")), "Restarting this computer.");
  EXPECT_EQ(textOf(f.call("shutdown_mac")), "Shutting this computer down.");
  EXPECT_EQ(f.controls->calls, (std::vector<std::string>{"restart", "shutdown"}));

  f.allowShutdown = false;
  EXPECT_EQ(textOf(f.call("restart_mac")), refusal);
  EXPECT_EQ(f.controls->calls.size(), 2u);
}

TEST(SystemControlsProvider, EmptyTrashCountsWhatWentAndWhatStayed) {
  struct Case {
    std::optional<std::vector<std::string>> entries;
    std::set<std::string> stuck;
    bool failed;
    const char* text;
  };
  using Names = std::vector<std::string>;
  // Trace for a, b, c with b stuck: 2 gone and 1 left gives a partial success. The result fails
  // only when the listing is unavailable or no entry could be removed, and a count of 1 takes the
  // singular "item".
  const Case cases[] = {
      {std::nullopt,
       {},
       true,
       "Zulmo could not open this computer's Trash, so nothing was emptied."},
      {Names{}, {}, false, "The Trash is already empty."},
      {Names{".DS_Store"}, {}, false, "Emptied the Trash: 1 item gone."},
      {Names{"a", "b", "c"}, {}, false, "Emptied the Trash: 3 items gone."},
      {Names{"a", "b", "c"},
       {"b"},
       false,
       "Emptied part of the Trash: 2 items gone, but 1 item could not be removed."},
      {Names{"a", "b", "c"},
       {"a", "c"},
       false,
       "Emptied part of the Trash: 1 item gone, but 2 items could not be removed."},
      {Names{"a"}, {"a"}, true, "Could not empty the Trash. 1 item could not be removed."},
      {Names{"a", "b"},
       {"a", "b"},
       true,
       "Could not empty the Trash. 2 items could not be removed."},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.trash->listing = c.entries;
    f.trash->stuck = c.stuck;
    const auto result = f.call("empty_trash");
    EXPECT_EQ(result.failed(), c.failed) << c.text;
    EXPECT_EQ(textOf(result), c.text);
  }
}

// A refused entry does not stop the loop: every listed entry is tried in listing order, so z and a
// are still removed around the stuck one.
TEST(SystemControlsProvider, EmptyTrashTriesEveryEntryInListingOrder) {
  Fixture f;
  f.trash->listing = std::vector<std::string>{"z", "stuck", "a"};
  f.trash->stuck = {"stuck"};
  f.call("empty_trash");
  EXPECT_EQ(f.trash->removed, (std::vector<std::string>{"z", "a"}));
}

}  // namespace
}  // namespace zulmo
