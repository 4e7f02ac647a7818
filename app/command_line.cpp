#include "app/command_line.h"

#include <charconv>

#include "app/control_commands.h"

namespace zulmo {

std::variant<CommandLine, std::string> parseCommandLine(std::span<const std::string> args) {
  CommandLine line;
  if (!args.empty() && (args[0] == "audit" || args[0] == "stats")) {
    line.verb = CommandLine::Verb::activity;
    line.activityArgs.assign(args.begin(), args.end());
    return line;
  }
  if (!args.empty() && args[0] == "setup") {
    line.verb = CommandLine::Verb::setup;
    line.controlArgs.assign(args.begin(), args.end());
    return line;
  }
  // Asks the running instance for its settings window, or starts the tray app to show it.
  if (!args.empty() && args[0] == kShowSettingsVerb) {
    if (args.size() > 1) return std::string("zulmo settings takes no arguments.");
    line.verb = CommandLine::Verb::settings;
    return line;
  }
  if (!args.empty() && isControlVerb(args[0])) {
    line.verb = CommandLine::Verb::control;
    line.controlArgs.assign(args.begin(), args.end());
    return line;
  }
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
      value = args[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      return "unknown argument \"" + arg + "\"; see zulmo --help.";
    }
    unsigned port = 0;
    const auto* end = value.data() + value.size();
    const auto [rest, error] = std::from_chars(value.data(), end, port);
    if (value.empty() || error != std::errc{} || rest != end || port > 65535) {
      return "--port needs a port number (0 to 65535), not \"" + value + "\".";
    }
    line.port = static_cast<std::uint16_t>(port);
  }
  return line;
}

std::string usageText() {
  return R"(Zulmo: a Model Context Protocol server for the AI apps on this computer.

It serves tools (this computer's status, reminders and more) at http://127.0.0.1:PORT/mcp on the
loopback interface only. Every request must carry the access key as a bearer token; every tool call
is written to a hash-chained activity record.

Usage:
  zulmo [--port N]              the tray app when a graphical session is present, else as
                                --headless; a second launch opens the running one's settings
  zulmo --headless [--port N]   serve until SIGINT or SIGTERM (port from the serverPort setting,
                                4590 unless set; --port 0 picks a free port)
  zulmo --check-for-updates     the tray app, checking for updates at once
  zulmo settings                open the settings window (starts the tray app when none runs)
  zulmo audit verify            check the activity record's hash chain (exit status 1 when tampered)
  zulmo audit list [--limit N]  the newest activity entries
  zulmo stats                   usage per day and per tool

Talking to the running Zulmo (the one using the same data folder):
  zulmo status | start | stop   the server's state; start or stop serving
  zulmo pause | resume          refuse tool calls for now, or take them again
  zulmo undo SEQ                undo one activity entry (see zulmo audit list)
  zulmo tools                   every tool, on or off
  zulmo tool NAME on|off        turn one tool on or off
  zulmo key --new               make a new access key (apps need the new one)
  zulmo relay [on|off|new-name]
                                the public address: its state; get it or turn it on; off; a new one
  zulmo test-connection         call mac_uptime at the address apps are given
  zulmo endpoint                the address apps are given (public while the tunnel is up)
  zulmo nearby [on|off]         the computers found on this network and the paired ones; turn
                                the Nearby Computers tools on or off (off unless turned on)
  zulmo pair NAME KEY           pair with a found computer, using its access key
  zulmo unpair NAME             forget a paired computer

Connecting apps (endpoint from the serverPort setting):
  zulmo setup claude-desktop [--folder DIR]   add Zulmo to Claude Desktop's configuration
                                (DIR, else the claudeConfigFolder setting, else ~/.config/Claude)
  zulmo setup claude-code       the command that adds Zulmo to Claude Code
  zulmo setup text NAME         the message to paste into claude, chatgpt or grok
  zulmo --help                  this text
  zulmo --version               the version of Zulmo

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
