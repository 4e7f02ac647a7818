#pragma once
// The AI apps on this computer that Zulmo adds itself to: where each keeps its user
// configuration, whether it is installed, whether Zulmo is in it and with which address and key,
// and the change that adds, updates or removes Zulmo there.
//
// Apps with a command of their own for this (Claude Code) get that command, shown and run; the
// others get their user configuration file changed in place (JsoncDocument, setTomlTable), a
// copy of the old file first. A file that does not parse is never written.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zulmo {

// Where the apps keep their files on this computer, and how Claude Code gets the key. Tests
// build one by hand; current() reads the environment.
struct AppSetupEnvironment {
  std::filesystem::path home;
  std::filesystem::path configHome;                       // $XDG_CONFIG_HOME, else ~/.config
  std::vector<std::filesystem::path> programFolders;      // $PATH
  std::vector<std::filesystem::path> applicationFolders;  // XDG applications folders
  std::filesystem::path claudeCodeFile;                   // ~/.claude.json
  std::filesystem::path codexFolder;                      // $CODEX_HOME, else ~/.codex
  std::filesystem::path claudeDesktopFolder;              // ~/.config/Claude unless chosen
  // The shell command Claude Code runs for its request header: `zulmo setup header`.
  std::string headerHelper;

  // `zulmoProgram` is the zulmo program apps run for the header (the one beside this program);
  // `claudeDesktopFolder`, when not empty, the folder chosen for Claude Desktop.
  static AppSetupEnvironment current(const std::filesystem::path& zulmoProgram,
                                     const std::filesystem::path& claudeDesktopFolder = {});
};

enum class AppState {
  notInstalled,  // nothing of it here
  installed,     // here, without Zulmo
  outdated,      // Zulmo is in it with another address or key
  current,       // Zulmo is in it as it would be written now
};

struct AppTarget {
  enum class Kind { json, toml, command };
  std::string id;    // "claude-desktop": the word of `zulmo setup`
  std::string name;  // "Claude Desktop"
  std::string icon;  // a symbol name of gui/kit/symbols
  Kind kind = Kind::json;

  // Claude Desktop, Claude Code, Gemini CLI, Codex CLI, VS Code, Cursor, Zed.
  static const std::vector<AppTarget>& all();
  static const AppTarget* find(std::string_view id);
};

struct AppStatus {
  AppState state = AppState::notInstalled;
  std::filesystem::path file;  // the configuration file read (and written)
  // The address in Zulmo's entry, when there is one.
  std::optional<std::string> url;
  // Why the file cannot be changed (not valid JSON or TOML, unreadable); the state is then
  // `installed`, as nothing can be said about Zulmo.
  std::optional<std::string> problem;
  // The file can be read by other users, and holds (or would hold) the key.
  bool readableByOthers = false;

  bool hasZulmo() const { return state == AppState::outdated || state == AppState::current; }
};

// What a change did, in words for the user; `ok` false when it failed.
struct AppSetupOutcome {
  bool ok = false;
  std::string text;
};

namespace AppSetup {

std::filesystem::path configFile(const AppTarget& app, const AppSetupEnvironment& env);
bool installed(const AppTarget& app, const AppSetupEnvironment& env);
// Zulmo's entry as the app's configuration holds it.
nlohmann::json entry(const AppTarget& app, const AppSetupEnvironment& env, const std::string& url,
                     const std::string& key);
AppStatus status(const AppTarget& app, const AppSetupEnvironment& env, const std::string& url,
                 const std::string& key);

// Command apps: the program and arguments that add Zulmo, and those that take it out.
std::vector<std::string> addCommand(const AppTarget& app, const AppSetupEnvironment& env,
                                    const std::string& url);
std::vector<std::string> removeCommand(const AppTarget& app);
// The command as a line to paste into a shell.
std::string shellLine(const std::vector<std::string>& command);

// File apps: adds or updates Zulmo's entry. Command apps: runs the command (the old entry taken
// out first), with `run` the way to run a program (its exit status; -1 when it cannot start).
using Runner = std::function<int(const std::vector<std::string>& command, std::string& output)>;
AppSetupOutcome add(const AppTarget& app, const AppSetupEnvironment& env, const std::string& url,
                    const std::string& key, Runner run);
AppSetupOutcome remove(const AppTarget& app, const AppSetupEnvironment& env, Runner run);

// Runs a program found on PATH with its output collected; stdin is /dev/null.
int runProgram(const std::vector<std::string>& command, std::string& output);

// The apps in the order cards show them: installed ones first, each group in AppTarget::all()'s
// order.
std::vector<const AppTarget*> ordered(const AppSetupEnvironment& env);

}  // namespace AppSetup

namespace ClaudeDesktop {

// AppSetup::add for Claude Desktop with its file in `folder`.
AppSetupOutcome write(const std::filesystem::path& folder, const std::string& url,
                      const std::string& key);

}  // namespace ClaudeDesktop

}  // namespace zulmo
