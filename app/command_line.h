#pragma once
// What the user asked for on the command line. Pure: parsing reads only the arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zulmo {

struct CommandLine {
  enum class Verb { headless, help, version, activity, control, setup, settings };
  Verb verb = Verb::headless;
  bool headless = false;                  // --headless: no windows even with a display
  bool checkForUpdates = false;           // --check-for-updates: the update check at launch
  std::optional<std::uint16_t> port;      // --port N; 0 picks a free port
  std::vector<std::string> activityArgs;  // "audit verify", "audit list --limit 5", "stats"
  std::vector<std::string> controlArgs;   // "status", "tool list_reminders off", ...
};

// The parsed command line, or one line saying what is wrong with it.
std::variant<CommandLine, std::string> parseCommandLine(std::span<const std::string> args);

// The --help text.
std::string usageText();

}  // namespace zulmo
