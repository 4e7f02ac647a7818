/*
 * Turns the program's arguments into a CommandLine and builds the --help text from the verb table.
 * parseCommandLine first looks up the leading word with findVerb. A verb found there takes the
 * whole argument list, and the words are read as launch options only when the first word is no
 * verb. verbHelp walks verbTable in order, printing a heading each time the section changes and
 * folding rows without help into the next row's usage line; usageText puts that list between a
 * fixed introduction and a note on connecting clients.
 */
#include "app/command_line.h"

#include <algorithm>
#include <charconv>

#include "app/verbs.h"

namespace zulmo {
namespace {

std::string_view heading(VerbRow::Section section) {
  switch (section) {
    case VerbRow::Section::usage:
      return "Usage:";
    case VerbRow::Section::control:
      return "Talking to the running Zulmo (the one using the same data folder):";
    case VerbRow::Section::apps:
      return "Connecting apps (endpoint from the serverPort setting):";
  }
  return "";
}

}  // namespace

// A verb found by findVerb decides the whole line. Activity verbs keep every word, the verb
// included, and control and setup verbs keep theirs in controlArgs. Launch options are read only
// when the first word is no verb.
std::variant<CommandLine, std::string> parseCommandLine(std::span<const std::string> args) {
  CommandLine line;
  if (!args.empty()) {
    if (const VerbRow* row = findVerb(args[0])) {
      line.verb = row->kind;
      if (row->kind == CommandLine::Verb::activity) {
        line.activityArgs.assign(args.begin(), args.end());
      } else if (row->kind == CommandLine::Verb::settings) {
        // Asks the running instance for its settings window, or starts the tray app to show it.
        if (args.size() > 1) return "zulmo " + args[0] + " takes no arguments.";
      } else {
        line.controlArgs.assign(args.begin(), args.end());
      }
      return line;
    }
  }
  // Options are read left to right. --help and --version return as soon as they are met, so later
  // words are never checked, and a repeated --port keeps its last value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.verb = CommandLine::Verb::help;
      return line;
    }
    if (arg == "--version") {
      line.verb = CommandLine::Verb::version;
      return line;
    }
    if (arg == "--headless") {
      line.headless = true;
      continue;
    }
    if (arg == "--check-for-updates") {
      line.checkForUpdates = true;
      continue;
    }
    std::string value;
    if (arg == "--port") {
      if (i + 1 == args.size()) return std::string("--port needs a port number (0 to 65535).");
      // ++i consumes the number so the loop does not read it again as an argument.
      value = args[++i];
    } else if (arg.starts_with("--port=")) {
      // 7 is the length of "--port="; "--port=" alone leaves an empty value, which is refused
      // below.
      value = arg.substr(7);
    } else {
      return "unknown argument \"" + arg + "\"; see zulmo --help.";
    }
    unsigned port = 0;
    const auto* end = value.data() + value.size();
    const auto [rest, error] = std::from_chars(value.data(), end, port);
    // The whole text must be one unsigned number. "80x" stops early (rest != end), "-1" fails in
    // from_chars, and "70000" parses but is over 65535.
    if (value.empty() || error != std::errc{} || rest != end || port > 65535) {
      return "--port needs a port number (0 to 65535), not \"" + value + "\".";
    }
    line.port = static_cast<std::uint16_t>(port);
  }
  return line;
}

const VerbRow* findVerb(std::string_view name) {
  // Names starting with '-' and the empty name are never verbs, so the table's option rows only
  // feed the help text. When several rows share a name, the first one is returned.
  if (name.empty() || name.starts_with('-')) return nullptr;
  for (const auto& row : verbTable()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string usageLine(const VerbRow& row) {
  std::string line = "zulmo";
  if (!row.name.empty()) (line += ' ') += row.name;
  if (!row.arguments.empty()) (line += ' ') += row.arguments;
  return line;
}

std::string verbHelp() {
  // Where the help starts: a usage line that fits ends at least two spaces before it.
  constexpr std::size_t kColumn = 32;
  const std::string indent(kColumn, ' ');
  std::string text;
  std::string usage;
  const VerbRow* previous = nullptr;
  for (const auto& row : verbTable()) {
    if (previous == nullptr || previous->section != row.section) {
      if (previous != nullptr) text += '\n';
      text += heading(row.section);
      text += '\n';
    }
    previous = &row;
    // "zulmo status | start | stop": rows without help share the next row's line.
    usage += usage.empty() ? "  " + usageLine(row) : " | " + usageLine(row).substr(6);
    // A row without help leaves its part in `usage` and goes on to the next row; substr(6) dropped
    // the "zulmo " prefix, so only the first part of a shared line names the program.
    if (row.help.empty()) continue;
    text += usage;
    // The first help line beside the usage line (unless it is empty), the others below it.
    std::string_view help = row.help;
    // The loop cuts one line off `help` per round. min(end + 1, size) keeps remove_prefix within
    // the view when the last line has no newline.
    for (bool first = true; !help.empty() || first; first = false) {
      const auto end = std::min(help.find('\n'), help.size());
      const auto line = help.substr(0, end);
      help.remove_prefix(std::min(end + 1, help.size()));
      if (!first) {
        text += '\n';
        text += indent;
      } else if (!line.empty()) {
        // Pads so that the help starts at column 32. "  zulmo audit verify" is 20 characters and
        // 22 <= 32, so 12 spaces follow; a 31-character usage line gets three spaces instead.
        text += usage.size() + 2 <= kColumn ? std::string(kColumn - usage.size(), ' ') : "   ";
      }
      text += line;
    }
    text += '\n';
    usage.clear();
  }
  return text;
}

std::string usageText() {
  return R"(Zulmo: a Model Context Protocol server for the AI apps on this computer.

It serves tools (this computer's status, reminders and more) at http://127.0.0.1:PORT/mcp on the
loopback interface only. Every request must carry the access key as a bearer token; every tool call
is written to a hash-chained activity record.

)" + verbHelp() +
         R"(
Connecting a client: give it the endpoint and the header "Authorization: Bearer KEY", where KEY is
the content of the key file that --headless names when it starts. For example, Claude Desktop with
the mcp-remote bridge:
  "zulmo": {"command": "npx", "args": ["-y", "mcp-remote", "http://127.0.0.1:4590/mcp",
            "--header", "Authorization:${ZULMO_AUTH}"], "env": {"ZULMO_AUTH": "Bearer KEY"}}

Files: $ZULMO_DATA_DIR or $XDG_DATA_HOME/Zulmo (key, activity record, stores);
       $ZULMO_CONFIG_DIR or $XDG_CONFIG_HOME/Zulmo/settings.json (settings).
)";
}

}  // namespace zulmo
