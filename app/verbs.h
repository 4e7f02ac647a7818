#pragma once
// The command line's verbs in one table. Each row is one usage line of `zulmo --help` (the verb's
// name, its arguments, its help) and says who runs it. Parsing, the help text, the running
// instance's dispatch and the verbs' own usage errors read it; the bash completion and the
// README's command list (scripts/readme-verbs.sh) read the help, so a new verb is one row here
// (and, for a control verb, its handler).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/control_socket.h"
#include "mcpkit/core/task.h"

namespace zulmo {

class ServerController;

// Runs one control verb in the running instance, on the controller's strand. `arguments` start
// with the verb; a form the verb does not take gets status 2 and a line naming the verb.
using ControlHandler = Task<ControlReply> (*)(ServerController& controller,
                                              std::vector<std::string> arguments);
// Runs on the command line before a control verb is sent: may rewrite the arguments (read what
// must not be an argument) or answer at once instead of sending.
using PrepareHandler = std::optional<ControlReply> (*)(std::vector<std::string>& arguments);
// Runs a control verb here, in place of its whenStopped answer, when no Zulmo runs.
using StoppedHandler = ControlReply (*)(const std::vector<std::string>& arguments);

struct VerbRow {
  // The paragraph of the help the row is printed in.
  enum class Section { usage, control, apps };

  // The first word: "audit", "--headless"; empty for the bare `zulmo`. Words starting with "-" are
  // options, read by parseCommandLine itself.
  std::string_view name = {};
  // The rest of the usage line: "list [--limit N]".
  std::string_view arguments = {};
  // One help line per '\n'. Empty: the row shares the next row's line ("status | start | stop").
  // A leading '\n' starts the help below a usage line too long for the help's column.
  std::string_view help = {};
  Section section = Section::usage;
  // What the command line does with it.
  CommandLine::Verb kind = CommandLine::Verb::headless;
  // Control verbs: what the running instance runs.
  ControlHandler control = nullptr;
  // Control verbs: the answer when no Zulmo runs; status 0 prints it on standard output, else on
  // standard error. Empty: "Zulmo is not running; ...", status 1.
  std::string_view whenStopped = {};
  int whenStoppedStatus = 1;
  // Control verbs that need no running Zulmo: what runs here instead of whenStopped.
  StoppedHandler whenStoppedRun = nullptr;
  // Control verbs: what the command line does before sending.
  PrepareHandler prepare = nullptr;
};

// Every row, in the order of the help. The table sits beside the control handlers
// (control_commands.cpp).
std::span<const VerbRow> verbTable();

// The first row of a verb (a word, not an option), or null.
const VerbRow* findVerb(std::string_view name);

// "zulmo audit list [--limit N]": the row's usage line.
std::string usageLine(const VerbRow& row);

// The usage paragraphs of the help: every row, under its section's heading.
std::string verbHelp();

}  // namespace zulmo
