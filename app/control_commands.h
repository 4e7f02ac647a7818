#pragma once
// The control verbs (the rows of app/verbs.h whose kind is control): the running instance answers
// them through the control socket; the command line prints the answer. The verb table and their
// handlers live in control_commands.cpp.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/control_socket.h"
#include "mcpkit/core/task.h"

namespace zulmo {

class ServerController;

// The status sentence: "Zulmo is stopped.", "Zulmo is running but paused, ...", ...
std::string statusSentence(bool isRunning, bool isPaused,
                           const std::optional<std::string>& publicURL);

// Asks the running instance to show its settings window.
inline constexpr std::string_view kShowSettingsVerb = "settings";

// Stops the server, then ends the running instance (after it answered).
inline constexpr std::string_view kQuitVerb = "quit";

// `zulmo pair --show` prints this computer's pairing code; the command line sends a code it read
// as `pair --code CODE [NAME]`.
inline constexpr std::string_view kShowPairingCode = "--show";
inline constexpr std::string_view kPairingCodeOption = "--code";

// Runs one verb on the controller through its row's handler; call on its strand.
Task<ControlReply> handleControlCommand(ServerController& controller,
                                        std::vector<std::string> arguments);

// The command-line side: sends the verb to the instance that owns the data folder and prints its
// answer. Without a running instance, a verb answers with its row's whenStopped.
int runControlCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err);

// `zulmo setup claude-desktop [--folder DIR]`, `zulmo setup claude-code`, `zulmo setup text NAME`:
// run here, with the access key and the address apps are given: the running instance's
// shareEndpoint, else the local endpoint of the serverPort setting.
int runSetupCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err);

}  // namespace zulmo
