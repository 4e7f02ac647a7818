#pragma once
// The shortcuts command (the program zulmo-shortcuts), over a ShortcutFolder:
//
//   zulmo-shortcuts [--folder FOLDER] list
//       prints the name of every shortcut, one per line
//   zulmo-shortcuts [--folder FOLDER] run NAME [--input-path FILE] [--output-path FILE]
//       runs the shortcut NAME and exits when it has
//
// Without --folder the folder is the one the caller configures (the shortcutsPath setting).
//
// A run starts the shortcut's file directly (no shell; a script needs its "#!" line) in a process
// group of its own. Its standard input is the input file (else /dev/null), and the input's text is
// also in $ZULMO_INPUT when it fits an environment variable (128 KiB; else the variable is unset).
// Its standard output goes to the output file (created 0600), else to this command's standard
// output; its standard error to this command's. Once the shortcut itself has exited the command
// returns, leaving alone what the shortcut started in the background.
//
// SIGTERM, SIGINT or SIGHUP stops a run: the shortcut's whole group and everything else it started
// get SIGTERM, and SIGKILL once the shortcut has exited or kStopGrace has passed; then the command
// ends itself by the signal it received, so whoever stopped it sees a run ended by a signal. The
// command is the child subreaper of what the shortcut starts (PR_SET_CHILD_SUBREAPER), so a
// process that left the group (setsid) or lost its parent is still found and ended.
//
// Exit status: 0 when the shortcut succeeded; 1 when it failed, was not found ("Could not find
// shortcut ..." on standard error) or could not be started; 2 for a wrong command line. Any other
// status is the number of the signal that ended the command.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/integrations/shortcuts/shortcut_folder.h"

namespace zulmo {

// How long a stopped shortcut's group has to end before it is killed; short enough that the
// command itself ends well within the runner's own 2 s grace.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

// The folder used without --folder.
using ConfiguredFolder = std::function<std::filesystem::path()>;

// Runs the command line (without the program name) and returns the exit status; writes to
// descriptors 1 and 2. May end the process by a signal (see above).
int runShortcutsCommand(const std::vector<std::string>& arguments,
                        const ConfiguredFolder& configuredFolder);

// Runs one shortcut as `run` does.
int runShortcut(const Shortcut& shortcut, const std::optional<std::filesystem::path>& inputPath,
                const std::optional<std::filesystem::path>& outputPath);

}  // namespace zulmo
