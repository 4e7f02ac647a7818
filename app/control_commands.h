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

// `zulmo setup ...` (setup_command.cpp): run here, with the access key, the loopback address of
// the running instance (else of the serverPort setting) for the apps on this computer, and its
// shareEndpoint for the texts of the apps on the web.
int runSetupCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err);
// After `zulmo key --new`: names the apps Zulmo set up, which still have the old key, and
// updates them when the user says so at a terminal (else says how).
void offerAppUpdate(std::ostream& out, std::ostream& err);

}  // namespace zulmo
