/*
 * Turns tool calls, chosen by name, into calls on the SystemControls and Trash ports, and turns
 * each ControlOutcome into a ToolResult with a sentence for the user. tools() publishes the
 * definitions, with their argument schemas and hints. call() checks any argument before a port is
 * touched, so a bad percent, mode or muted flag runs nothing. Restart and shutdown are also gated
 * by allowShutdown_. Emptying the Trash runs on the blocking pool: it lists the entries once,
 * removes each, and reports the counts through trashResult. An exception from any branch becomes
 * the generic failure, and a name that matches nothing falls through to unknownTool.
 */
#include "mcpkit/integrations/system/system_controls_provider.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "mcpkit/core/tool_args.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

constexpr const char* kDidNotWork = "That did not work.";
constexpr const char* kLockFailed =
    "This computer would not lock its screen just now. Nothing changed.";
constexpr const char* kShutdownOff =
    "Restart and shutdown are turned off. Open Zulmo Settings, go to System, and switch on "
    "\"Allow restart and shutdown\" first.";

// An argument error: its text becomes the failure and nothing runs.
struct Complaint {
  std::string errorDescription;
};

// A missing or null "percent" and a value intValue cannot read as a whole number are each refused.
// Any whole number is clamped as a 64-bit value before narrowing to int, so 150 becomes 100 and -5
// becomes 0 instead of being refused.
std::variant<int, Complaint> volume(const JSONObject& arguments) {
  const auto it = arguments.find("percent");
  if (it == arguments.end() || it->second.isNull()) {
    return Complaint{"set_volume needs a \"percent\" from 0 to 100."};
  }
  const auto value = it->second.intValue();
  if (!value) return Complaint{"\"percent\" has to be a whole number from 0 to 100."};
  return static_cast<int>(std::clamp<std::int64_t>(*value, 0, 100));
}

// g_utf8_strdown returns a new buffer that must go back through g_free. If it returns null, the
// text is used unchanged.
std::string lowercased(const std::string& text) {
  // Unicode-aware, so "DARK" and "Dunkel" are quoted back the way a user reads them.
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result = lower != nullptr ? lower : text;
  g_free(lower);
  return result;
}

// Matching is exact after lowercasing, so "Dark" selects dark mode. Nothing is trimmed, so "light
// " with a trailing space is refused and quoted back in lowercase.
std::variant<Appearance, Complaint> appearance(const JSONObject& arguments) {
  const std::string* text = textArgument(arguments, "mode");
  if (text == nullptr) return Complaint{"set_appearance needs \"mode\" set to light or dark."};
  const std::string mode = lowercased(*text);
  if (mode == "light") return Appearance::light;
  if (mode == "dark") return Appearance::dark;
  return Complaint{"\"mode\" has to be light or dark. You asked for \"" + mode + "\"."};
}

// A failure with an empty message gets kDidNotWork instead, so the user never sees a blank
// failure.
ToolResult outcome(const ControlOutcome& outcome, std::string success) {
  if (outcome.done) return ToolResult::text(std::move(success));
  return ToolResult::failure(outcome.message.empty() ? kDidNotWork : outcome.message);
}

// 1 gives "1 item"; 0 and 2 give "0 items" and "2 items".
std::string items(int count) { return std::to_string(count) + (count == 1 ? " item" : " items"); }

ToolDefinition tool(std::string name, std::string description, JSONValue schema,
                    ToolAnnotations annotations) {
  return ToolDefinition{std::move(name),   std::nullopt, std::move(description),
                        std::move(schema), std::nullopt, std::move(annotations)};
}

}  // namespace

SystemControlsProvider::SystemControlsProvider(std::shared_ptr<SystemControls> controls,
                                               std::shared_ptr<Trash> trash,
                                               AllowShutdown allowShutdown)
    : controls_(std::move(controls)),
      trash_(std::move(trash)),
      allowShutdown_(std::move(allowShutdown)) {}

std::vector<ToolDefinition> SystemControlsProvider::tools() const {
  const auto idempotent = toolHints(std::nullopt, true, std::nullopt);
  const auto destructive = toolHints(std::nullopt, std::nullopt, true);
  return {
      tool(
          "lock_screen",
          "Lock this computer's screen right away, the same as choosing Lock Screen. You need your "
          "password to get back in.",
          noArguments(), idempotent),
      tool("sleep_display", "Turn this computer's screen off now. The computer keeps running.",
           noArguments(), idempotent),
      tool("sleep_mac", "Put this whole computer to sleep now.", noArguments(), idempotent),
      tool("set_volume", "Set this computer's output volume, from 0 (silent) to 100 (loudest).",
           object({{"percent", property("integer", "How loud, from 0 to 100.")}}, {"percent"}),
           idempotent),
      tool("mute", "Mute or unmute this computer's sound.",
           object({{"muted", property("boolean", "True to mute, false to unmute.")}}, {"muted"}),
           idempotent),
      tool("set_appearance", "Switch this computer between light and dark mode.",
           object({{"mode", property("string", "Which look to use.",
                                     std::vector<std::string>{"light", "dark"})}},
                  {"mode"}),
           idempotent),
      tool("empty_trash", "Empty this computer's Trash for good. This cannot be undone.",
           noArguments(), destructive),
      tool("restart_mac",
           "Restart this whole computer. Powerful: it closes everything and reboots. Off until you "
           "turn on \"Allow restart and shutdown\" in Zulmo Settings.",
           noArguments(), destructive),
      tool("shutdown_mac",
           "Shut this whole computer down. Powerful: it closes everything and turns the computer "
           "off. Off until you turn on \"Allow restart and shutdown\" in Zulmo Settings.",
           noArguments(), destructive),
  };
}

Task<ToolResult> SystemControlsProvider::call(std::string name, JSONObject arguments) {
  try {
    if (name == "lock_screen") {
      // The port's own message is dropped here; any failed lock shows kLockFailed.
      const auto result = co_await controls_->lockScreen();
      co_return result.done ? ToolResult::text("Locked this computer's screen.")
                            : ToolResult::failure(kLockFailed);
    }
    if (name == "sleep_display") {
      co_return outcome(co_await controls_->sleepDisplay(), "Turned this computer's screen off.");
    }
    if (name == "sleep_mac") {
      co_return outcome(co_await controls_->sleepMachine(), "Putting this computer to sleep.");
    }
    if (name == "set_volume") {
      // Validation comes first, so a complaint returns before setVolume is called.
      const auto percent = volume(arguments);
      if (const auto* complaint = std::get_if<Complaint>(&percent)) {
        co_return ToolResult::failure(complaint->errorDescription);
      }
      // The clamped value is both sent and echoed, so 150 is reported as "Set the volume to 100%."
      const int n = std::get<int>(percent);
      co_return outcome(co_await controls_->setVolume(n),
                        "Set the volume to " + std::to_string(n) + "%.");
    }
    if (name == "mute") {
      const auto muted = boolArgument(arguments, "muted");
      if (!muted) co_return ToolResult::failure("mute needs \"muted\" set to true or false.");
      co_return outcome(co_await controls_->setMuted(*muted),
                        *muted ? "Muted this computer." : "Unmuted this computer.");
    }
    if (name == "set_appearance") {
      const auto mode = appearance(arguments);
      if (const auto* complaint = std::get_if<Complaint>(&mode)) {
        co_return ToolResult::failure(complaint->errorDescription);
      }
      const bool dark = std::get<Appearance>(mode) == Appearance::dark;
      co_return outcome(
          co_await controls_->setAppearance(std::get<Appearance>(mode)),
          std::string("Switched this computer to ") + (dark ? "dark" : "light") + " mode.");
    }
    if (name == "empty_trash") {
      // Both Trash operations block, so emptyTrash runs through runBlocking rather than on the
      // caller's executor.
      Trash& trash = *trash_;
      co_return co_await runBlocking([&trash] { return emptyTrash(trash); });
    }
    if (name == "restart_mac") {
      // The setting is read at each call, so switching it in Settings takes effect on the next
      // call.
      if (!allowShutdown_()) co_return ToolResult::failure(kShutdownOff);
      co_return outcome(co_await controls_->restart(), "Restarting this computer.");
    }
    if (name == "shutdown_mac") {
      if (!allowShutdown_()) co_return ToolResult::failure(kShutdownOff);
      co_return outcome(co_await controls_->shutDown(), "Shutting this computer down.");
    }
  } catch (...) {
    // The ports never throw; anything else (out of memory) must still not escape a call.
    co_return ToolResult::failure(kDidNotWork);
  }
  // Reached only when no branch above matched the name.
  co_return unknownTool(name);
}

Task<PermissionState> SystemControlsProvider::permissionState() {
  co_return PermissionState::granted;
}

ToolResult SystemControlsProvider::emptyTrash(Trash& trash) {
  // Entries are listed once, so anything trashed after this listing stays.
  const auto entries = trash.entries();
  if (!entries)
    return ToolResult::failure(
        "Zulmo could not open this computer's Trash, so nothing was emptied.");
  // An empty Trash is a success, kept apart from a Trash that could not be opened.
  if (entries->empty()) return ToolResult::text("The Trash is already empty.");
  int removed = 0;
  for (const auto& entry : *entries) {
    // A remove that returns false just leaves that entry out of the count; the loop goes on with
    // the rest.
    if (trash.remove(entry)) ++removed;
  }
  return trashResult(removed, static_cast<int>(entries->size()));
}

// A partial result is still a text result, not a failure. For example, total 5 and removed 3 give
// "Emptied part of the Trash: 3 items gone, but 2 items could not be removed." Only removed == 0
// fails, and emptyTrash never calls this with total 0.
ToolResult SystemControlsProvider::trashResult(int removed, int total) {
  const int failed = total - removed;
  if (failed == 0) return ToolResult::text("Emptied the Trash: " + items(removed) + " gone.");
  if (removed > 0) {
    return ToolResult::text("Emptied part of the Trash: " + items(removed) + " gone, but " +
                            items(failed) + " could not be removed.");
  }
  return ToolResult::failure("Could not empty the Trash. " + items(failed) +
                             " could not be removed.");
}

// Only exit status 0 counts as done, with an empty message. Any other status carries
// run.message(), which may itself be empty and then becomes kDidNotWork in outcome().
ControlOutcome ControlOutcome::from(const Shell::Result& run) {
  return ControlOutcome{run.status == 0, run.status == 0 ? std::string() : run.message()};
}

}  // namespace zulmo
