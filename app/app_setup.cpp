/*
 * Adds, removes and inspects this server's entry in the configuration of each supported client
 * app. AppTarget::all lists the apps, and per-app tables (traits, appFolder, configFile, entry)
 * tell where each keeps its settings and what its entry looks like. File-kind apps are changed by
 * reading the file, editing it as JSONC or TOML in place, backing up the old bytes and writing
 * atomically with mode 0600. The command-kind app is changed by running its own program, found on
 * PATH. status parses the same files to report a missing, current or outdated entry, and ordered
 * lists detected apps first.
 */
#include "app/app_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/claude_desktop_presence.h"
#include "app/client_setup.h"
#include "app/jsonc_document.h"
#include "app/toml_table_edit.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/shell.h"

namespace zulmo {

namespace {

// The entry's name under each app's servers member; entryPath appends it.
constexpr const char* kEntryName = "zulmo";
// Mode 0600, because the files written here hold the access key.
constexpr auto kPrivate = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// An unset or relative variable yields an empty path, so callers fall back to their defaults.
std::filesystem::path fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::filesystem::path(value)
                                             : std::filesystem::path();
}

// What each app is known by on this computer.
struct Traits {
  std::vector<std::string> programs;
  std::vector<std::string> desktopEntries;
  // The member path of the servers object in its JSON configuration.
  std::vector<std::string> servers;
};

// An id not matched above, unknown ones included, gets the last table, as in appFolder and
// configFile.
const Traits& traits(const AppTarget& app) {
  static const Traits claudeDesktop{{"claude-desktop"}, kClaudeDesktopEntries, {"mcpServers"}};
  static const Traits claudeCode{{"claude"}, {}, {"mcpServers"}};
  static const Traits gemini{{"gemini"}, {}, {"mcpServers"}};
  static const Traits codex{{"codex"}, {}, {"mcp_servers"}};
  static const Traits vscode{
      {"code"}, {"code.desktop", "com.visualstudio.code.desktop"}, {"servers"}};
  static const Traits cursor{
      {"cursor"}, {"cursor.desktop", "co.anysphere.cursor.desktop"}, {"mcpServers"}};
  static const Traits zed{
      {"zed", "zeditor"}, {"dev.zed.Zed.desktop", "zed.desktop"}, {"context_servers"}};
  if (app.id == "claude-desktop") return claudeDesktop;
  if (app.id == "claude-code") return claudeCode;
  if (app.id == "gemini") return gemini;
  if (app.id == "codex") return codex;
  if (app.id == "vscode") return vscode;
  if (app.id == "cursor") return cursor;
  return zed;
}

// For example, a servers path of {"mcpServers"} becomes {"mcpServers", "zulmo"}.
std::vector<std::string> entryPath(const AppTarget& app) {
  auto path = traits(app).servers;
  path.emplace_back(kEntryName);
  return path;
}

// The folder whose presence says the app was used here.
std::filesystem::path appFolder(const AppTarget& app, const AppSetupEnvironment& env) {
  if (app.id == "claude-desktop") return env.claudeDesktopFolder;
  if (app.id == "claude-code") return env.home / ".claude";
  if (app.id == "gemini") return env.home / ".gemini";
  if (app.id == "codex") return env.codexFolder;
  if (app.id == "vscode") return env.configHome / "Code";
  if (app.id == "cursor") return env.home / ".cursor";
  return env.configHome / "zed";
}

std::optional<std::filesystem::path> onPath(const std::string& program,
                                            const AppSetupEnvironment& env) {
  // `error` absorbs failures of is_regular_file, which then count as not found.
  std::error_code error;
  for (const auto& folder : env.programFolders) {
    const auto candidate = folder / program;
    // The candidate must be a regular file this process may execute. The first matching folder, in
    // PATH order, wins.
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string bearer(const std::string& key) { return "Bearer " + key; }

// Steps through object members only. A non-object step or a missing key gives nullptr, so arrays
// are never indexed.
const nlohmann::json* member(const nlohmann::json& value, const std::vector<std::string>& path) {
  const auto* node = &value;
  for (const auto& key : path) {
    if (!node->is_object() || !node->contains(key)) return nullptr;
    node = &(*node)[key];
  }
  return node;
}

std::string textAt(const nlohmann::json& value, const std::vector<std::string>& path) {
  const auto* node = member(value, path);
  // A missing or non-string member reads as empty text.
  return node != nullptr && node->is_string() ? node->get<std::string>() : std::string();
}

// The address in an entry, whichever form it has.
std::optional<std::string> entryURL(const AppTarget& app, const nlohmann::json& entry) {
  // This app keeps the address among its command arguments, and the first string containing "://"
  // is taken.
  if (app.id == "claude-desktop") {
    const auto* args = member(entry, {"args"});
    if (args == nullptr || !args->is_array()) return std::nullopt;
    for (const auto& arg : *args) {
      if (arg.is_string() && arg.get<std::string>().find("://") != std::string::npos) {
        return arg.get<std::string>();
      }
    }
    return std::nullopt;
  }
  auto url = textAt(entry, {"url"});
  // Other apps use "url", or "httpUrl" when "url" is absent or empty.
  if (url.empty()) url = textAt(entry, {"httpUrl"});
  if (url.empty()) return std::nullopt;
  return url;
}

// Whether an entry carries this key (or, for Claude Code, gets it from Zulmo's helper).
bool entryHasKey(const AppTarget& app, const AppSetupEnvironment& env, const nlohmann::json& entry,
                 const std::string& key) {
  // Each app keeps the header at a different member. The command app also counts as keyed when its
  // entry names this program's header helper, because the key is fetched when the header is
  // needed.
  if (app.id == "claude-desktop") return textAt(entry, {"env", "ZULMO_KEY"}) == bearer(key);
  if (app.id == "claude-code" && textAt(entry, {"headersHelper"}) == env.headerHelper) return true;
  if (app.id == "codex") return textAt(entry, {"http_headers", "Authorization"}) == bearer(key);
  return textAt(entry, {"headers", "Authorization"}) == bearer(key);
}

bool readableByOthers(const std::filesystem::path& file) {
  struct stat info {};
  // Any group or other read bit counts. A failing stat counts as not readable.
  return ::stat(file.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string othersWarning(const std::filesystem::path& file) {
  return "\nOther users of this computer could read " + file.string() +
         ", which holds your access key; it is now yours alone (mode 0600).";
}

struct LoadedFile {
  std::filesystem::path path;  // the file itself, symlinks followed
  std::optional<std::string> bytes;
  std::optional<std::string> problem;
};

// A user's file may be a link into a folder of dotfiles: the link stays and its target changes.
LoadedFile load(const std::filesystem::path& file) {
  // `path` starts as the given name and becomes the link's resolved target.
  LoadedFile loaded{file, std::nullopt, std::nullopt};
  std::error_code error;
  if (std::filesystem::is_symlink(file, error)) {
    // canonical fails for a dangling link, which is reported rather than replaced by a new file.
    auto target = std::filesystem::canonical(file, error);
    if (error) {
      loaded.problem = file.string() + " is a link to a file that is not there";
      return loaded;
    }
    loaded.path = target;
  }
  // A file that exists but gives no bytes is a problem. A missing file leaves bytes empty with no
  // problem, which later means "create it".
  loaded.bytes = readRegularFile(loaded.path, kMaxStoreFileBytes, Symlinks::follow);
  if (!loaded.bytes && std::filesystem::exists(loaded.path, error)) {
    loaded.problem = file.string() + " cannot be read";
  }
  return loaded;
}

// The new bytes of a file apps keep: a copy of the old ones first, then an atomic write. The file
// holds the key, so it is the owner's alone (0600), whatever its mode was.
std::error_code store(const LoadedFile& file, const std::string& text) {
  // An existing file is first copied to its backup path, and nothing is written if that copy
  // fails. A new file gets its parent folders created instead.
  if (file.bytes) {
    if (auto error =
            writeFileAtomically(ClientSetup::backupURL(file.path), *file.bytes, kPrivate)) {
      return error;
    }
  } else if (auto error = createDirectories(file.path.parent_path())) {
    return error;
  }
  // Written to the resolved path, so a symlink stays where it is and its target receives the new
  // text.
  return writeFileAtomically(file.path, text, kPrivate);
}

std::string notValid(const AppTarget& app, const std::filesystem::path& file,
                     const std::string& format, const std::string& why) {
  return "Could not set up " + app.name + ": " + file.string() + " is not valid " + format + " (" +
         why + "). Zulmo left it as it is.";
}

// The new text of a file app's configuration, or the failure.
struct Change {
  // Both empty means nothing to write. A failure means the file is left untouched.
  std::optional<std::string> text;  // nothing: nothing to change
  std::optional<std::string> failure;
};

Change changeJson(const AppTarget& app, const LoadedFile& file,
                  const std::optional<nlohmann::json>& entry) {
  std::string why;
  // A missing file is parsed as empty text.
  auto document = JsoncDocument::parse(file.bytes.value_or(std::string()), &why);
  if (!document) return {std::nullopt, notValid(app, file.path, "JSON", why)};
  if (!document->value().is_object()) {
    return {std::nullopt, notValid(app, file.path, "JSON", "it holds no JSON object")};
  }
  if (!entry) {
    // Removing an absent entry yields an empty Change, which changeFile reports as "was not in".
    if (!document->remove(entryPath(app))) return {};
    return {document->text(), std::nullopt};
  }
  if (!file.bytes) {
    // A new file: written whole, sorted, as the app would.
    auto config = nlohmann::json::object();
    config[nlohmann::json::json_pointer("/" + traits(app).servers.front() + "/" + kEntryName)] =
        *entry;
    // Two-space indent, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing.
    return {config.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
            std::nullopt};
  }
  // An existing file is edited in place through the document, so the rest of its text is kept by
  // JsoncDocument.
  if (!document->set(entryPath(app), *entry)) {
    return {std::nullopt, notValid(app, file.path, "JSON", "its servers cannot be changed")};
  }
  return {document->text(), std::nullopt};
}

Change changeToml(const AppTarget& app, const LoadedFile& file,
                  const std::optional<nlohmann::json>& entry) {
  const auto text = file.bytes.value_or(std::string());
  std::string why;
  std::optional<std::string> changed;
  if (entry) {
    // Only url and the Authorization header are written into the entry's table, each as a quoted
    // TOML string.
    changed =
        setTomlTable(text, entryPath(app),
                     {"url = " + tomlString(textAt(*entry, {"url"})),
                      "http_headers = { Authorization = " +
                          tomlString(textAt(*entry, {"http_headers", "Authorization"})) + " }"},
                     &why);
  } else {
    changed = removeTomlTable(text, entryPath(app), &why);
    // Unchanged text means the table was absent, so there is nothing to write.
    if (changed && *changed == text) return {};
  }
  if (!changed) return {std::nullopt, notValid(app, file.path, "TOML", why)};
  return {changed, std::nullopt};
}

std::string afterAdding(const AppTarget& app, const std::string& url) {
  if (app.id == "claude-desktop") {
    return "Zulmo is set up\nQuit Claude Desktop and open it again to start using this computer.";
  }
  const std::string reach = "Zulmo is set up in " + app.name + " at " + url + ".\n";
  // Apps that read a user-wide configuration are told that new sessions pick it up; the rest are
  // told to reopen.
  if (app.kind == AppTarget::Kind::command || app.id == "gemini" || app.id == "codex") {
    return reach + "It is in " + app.name + "'s user configuration, so every folder has it; " +
           "sessions started from now on use it.";
  }
  return reach + "Open " + app.name + " again (or reload its window) to use it.";
}

AppSetupOutcome changeFile(const AppTarget& app, const AppSetupEnvironment& env,
                           const std::optional<nlohmann::json>& entry, const std::string& done) {
  // Link and read problems stop here, before any parsing.
  const auto file = load(AppSetup::configFile(app, env));
  if (file.problem) return {false, "Could not set up " + app.name + ": " + *file.problem + "."};
  const auto change = app.kind == AppTarget::Kind::toml ? changeToml(app, file, entry)
                                                        : changeJson(app, file, entry);
  if (change.failure) return {false, *change.failure};
  if (!change.text) return {true, "Zulmo was not in " + app.name + "."};
  // Checked before store rewrites the file as 0600, so the warning reflects the old mode.
  const bool wasReadable = file.bytes && readableByOthers(file.path);
  if (auto error = store(file, *change.text)) {
    return {false, "Could not set up " + app.name + ": " + file.path.string() + ": " +
                       error.message() + "."};
  }
  auto text = done;
  // The backup note appears only when there was an old file to copy.
  if (file.bytes) text += "\nThe old file is kept as " + ClientSetup::backupURL(file.path).string();
  // The warning is added only when adding, not when removing.
  if (entry && wasReadable) text += othersWarning(file.path);
  return {true, text};
}

std::string runFailure(const AppTarget& app, const std::vector<std::string>& command, int status,
                       const std::string& output) {
  // -1 is runFound's "not on PATH", and the message gives the quoted command to run by hand.
  if (status == -1) {
    return "Could not set up " + app.name + ": its program " + command.front() +
           " is not on PATH. Run this where it is:\n" + AppSetup::shellLine(command);
  }
  // Trailing newlines and spaces are trimmed. Empty output ends the message with a full stop.
  auto said = output;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return "Could not set up " + app.name + ": " + command.front() + " ended with status " +
         std::to_string(status) + (said.empty() ? std::string(".") : ":\n" + said);
}

// Runs a command app's program from PATH; -1 when it is not there.
int runFound(const AppTarget& app, const AppSetupEnvironment& env, std::vector<std::string> command,
             const AppSetup::Runner& run, std::string& output) {
  // The runner is handed the absolute path found in env.programFolders.
  const auto program = onPath(command.front(), env);
  if (!program) return -1;
  (void)app;
  command.front() = program->string();
  return run(command, output);
}

}  // namespace

AppSetupEnvironment AppSetupEnvironment::current(const std::filesystem::path& zulmoProgram,
                                                 const std::filesystem::path& claudeDesktopFolder) {
  AppSetupEnvironment env;
  // HOME and the XDG variable count only as absolute paths. XDG_CONFIG_HOME falls back to
  // ~/.config.
  env.home = fromEnvironment("HOME");
  env.configHome = fromEnvironment("XDG_CONFIG_HOME");
  if (env.configHome.empty()) env.configHome = env.home / ".config";
  env.programFolders = pathFolders();
  env.applicationFolders = xdgApplicationFolders();
  const auto claudeFolder = fromEnvironment("CLAUDE_CONFIG_DIR");
  // The command app's file follows its config-folder variable when that is set.
  env.claudeCodeFile =
      claudeFolder.empty() ? env.home / ".claude.json" : claudeFolder / ".claude.json";
  env.codexFolder = fromEnvironment("CODEX_HOME");
  if (env.codexFolder.empty()) env.codexFolder = env.home / ".codex";
  env.claudeDesktopFolder =
      claudeDesktopFolder.empty() ? ClaudeDesktop::defaultFolder() : claudeDesktopFolder;
  // The key is read from Zulmo's own folder when the header is asked for, so it is in no file of
  // the app's and a new key needs no update there.
  std::string helper;
  // A non-default data folder is prefixed to the helper as a variable assignment. For example,
  // /data/z gives "ZULMO_DATA_DIR=/data/z " before the command.
  if (const auto data = fromEnvironment("ZULMO_DATA_DIR"); !data.empty()) {
    helper = "ZULMO_DATA_DIR=" + AppSetup::shellLine({data.string()}) + " ";
  }
  env.headerHelper = helper + AppSetup::shellLine({zulmoProgram.string(), "setup", "header"});
  return env;
}

const std::vector<AppTarget>& AppTarget::all() {
  // This order is kept within each group by ordered(). Kind decides whether add and remove edit a
  // file as JSON, edit it as TOML, or run a program.
  static const std::vector<AppTarget> apps{
      {"claude-desktop", "Claude Desktop", "sparkles", Kind::json},
      {"claude-code", "Claude Code", "terminal", Kind::command},
      {"gemini", "Gemini CLI", "terminal", Kind::json},
      {"codex", "Codex CLI", "terminal", Kind::toml},
      {"vscode", "VS Code", "chevron.left.forwardslash.chevron.right", Kind::json},
      {"cursor", "Cursor", "chevron.left.forwardslash.chevron.right", Kind::json},
      {"zed", "Zed", "chevron.left.forwardslash.chevron.right", Kind::json},
  };
  return apps;
}

// Linear search; an unknown id gives nullptr.
const AppTarget* AppTarget::find(std::string_view id) {
  for (const auto& app : all()) {
    if (app.id == id) return &app;
  }
  return nullptr;
}

// Ids other than the six named fall through to the last path.
std::filesystem::path AppSetup::configFile(const AppTarget& app, const AppSetupEnvironment& env) {
  if (app.id == "claude-desktop") return env.claudeDesktopFolder / ClaudeDesktop::kFileName;
  if (app.id == "claude-code") return env.claudeCodeFile;
  if (app.id == "gemini") return env.home / ".gemini" / "settings.json";
  if (app.id == "codex") return env.codexFolder / "config.toml";
  if (app.id == "vscode") return env.configHome / "Code" / "User" / "mcp.json";
  if (app.id == "cursor") return env.home / ".cursor" / "mcp.json";
  return env.configHome / "zed" / "settings.json";
}

// Detection tries, in order, a program on PATH, a desktop entry in an application folder, and then
// the app's folder or its config file existing.
bool AppSetup::installed(const AppTarget& app, const AppSetupEnvironment& env) {
  const auto& known = traits(app);
  for (const auto& program : known.programs) {
    if (onPath(program, env)) return true;
  }
  std::error_code error;
  for (const auto& folder : env.applicationFolders) {
    for (const auto& name : known.desktopEntries) {
      if (std::filesystem::is_regular_file(folder / name, error)) return true;
    }
  }
  return std::filesystem::is_directory(appFolder(app, env), error) ||
         std::filesystem::exists(configFile(app, env), error);
}

nlohmann::json AppSetup::entry(const AppTarget& app, const AppSetupEnvironment& env,
                               const std::string& url, const std::string& key) {
  // Apps after the first two in the list carry the key in a Bearer Authorization header. The
  // command app gets the helper instead, and the first app a bridge entry.
  const nlohmann::json headers = {{"Authorization", bearer(key)}};
  if (app.id == "claude-desktop") return ClientSetup::bridgeEntry(url, key);
  if (app.id == "claude-code") {
    return {{"type", "http"}, {"url", url}, {"headersHelper", env.headerHelper}};
  }
  if (app.id == "gemini") return {{"type", "http"}, {"url", url}, {"headers", headers}};
  if (app.id == "codex") return {{"url", url}, {"http_headers", headers}};
  if (app.id == "vscode") return {{"type", "http"}, {"url", url}, {"headers", headers}};
  return {{"url", url}, {"headers", headers}};
}

AppStatus AppSetup::status(const AppTarget& app, const AppSetupEnvironment& env,
                           const std::string& url, const std::string& key) {
  // Starts from detection. A load problem or an existing file then marks the app installed.
  AppStatus status;
  status.file = configFile(app, env);
  status.state = installed(app, env) ? AppState::installed : AppState::notInstalled;
  const auto file = load(status.file);
  if (file.problem) {
    status.problem = *file.problem;
    status.state = AppState::installed;
    return status;
  }
  // With no file, the detection result stands and nothing more is known.
  if (!file.bytes) return status;
  status.state = AppState::installed;
  status.readableByOthers = readableByOthers(file.path);
  nlohmann::json config;
  std::string why;
  if (app.kind == AppTarget::Kind::toml) {
    auto parsed = parseToml(*file.bytes, &why);
    if (!parsed) {
      status.problem = notValid(app, status.file, "TOML", why);
      return status;
    }
    config = std::move(*parsed);
  } else {
    auto document = JsoncDocument::parse(*file.bytes, &why);
    if (!document) {
      status.problem = notValid(app, status.file, "JSON", why);
      return status;
    }
    config = document->value();
  }
  const auto* found = member(config, entryPath(app));
  // An absent or non-object entry leaves the state installed.
  if (found == nullptr || !found->is_object()) return status;
  status.url = entryURL(app, *found);
  // current needs both the same url and the key, and any other entry found is outdated. For
  // example, the same url with an old key gives outdated.
  status.state = status.url == url && entryHasKey(app, env, *found, key) ? AppState::current
                                                                         : AppState::outdated;
  return status;
}

// The entry JSON is passed as a single argument. The key given is empty because this entry carries
// the helper, not the key.
std::vector<std::string> AppSetup::addCommand(const AppTarget& app, const AppSetupEnvironment& env,
                                              const std::string& url) {
  (void)app;
  // add-json, as `claude mcp add` has no option for a header helper; the user scope, so that
  // every folder has it (the default scope is the current folder only).
  return {"claude",
          "mcp",
          "add-json",
          "--scope",
          "user",
          kEntryName,
          entry(app, env, url, {}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::vector<std::string> AppSetup::removeCommand(const AppTarget& app) {
  (void)app;
  return {"claude", "mcp", "remove", "--scope", "user", kEntryName};
}

// Words made only of the listed characters stay bare. Anything else, the empty word included, is
// single-quoted, with each ' written as '\''. For example, {"a b", "it's"} gives 'a b' 'it'\''s'.
std::string AppSetup::shellLine(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& word : command) {
    if (!line.empty()) line += ' ';
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '-' || c == '_' || c == '.' || c == '/' || c == ':' || c == '=' || c == '@';
    });
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

AppSetupOutcome AppSetup::add(const AppTarget& app, const AppSetupEnvironment& env,
                              const std::string& url, const std::string& key, Runner run) {
  if (app.kind != AppTarget::Kind::command) {
    return changeFile(app, env, entry(app, env, url, key), afterAdding(app, url));
  }
  std::string output;
  if (status(app, env, url, key).hasZulmo()) {
    // add-json refuses a name that is there: the old entry goes first.
    const auto remove = removeCommand(app);
    const auto removed = runFound(app, env, remove, run, output);
    // A failed removal stops the add and reports the remove command's status and output.
    if (removed != 0) return {false, runFailure(app, remove, removed, output)};
    // Cleared so that a later failure reports only the add command's output.
    output.clear();
  }
  const auto command = addCommand(app, env, url);
  const auto added = runFound(app, env, command, run, output);
  if (added != 0) return {false, runFailure(app, command, added, output)};
  return {true, afterAdding(app, url)};
}

AppSetupOutcome AppSetup::remove(const AppTarget& app, const AppSetupEnvironment& env, Runner run) {
  if (app.kind != AppTarget::Kind::command) {
    return changeFile(app, env, std::nullopt, "Zulmo is no longer in " + app.name + ".");
  }
  // Nothing runs when status finds no entry.
  if (!status(app, env, {}, {}).hasZulmo()) return {true, "Zulmo was not in " + app.name + "."};
  std::string output;
  const auto command = removeCommand(app);
  const auto status = runFound(app, env, command, run, output);
  if (status != 0) return {false, runFailure(app, command, status, output)};
  return {true, "Zulmo is no longer in " + app.name + "."};
}

// Runs the command to completion on a private io_context, with a 60-second limit passed to
// Shell::run; io.run returns when the coroutine ends.
int AppSetup::runProgram(const std::vector<std::string>& command, std::string& output) {
  boost::asio::io_context io;
  Shell::Result result;
  boost::asio::co_spawn(
      io,
      [&]() -> Task<void> {
        result = co_await Shell::run(command.front(), {command.begin() + 1, command.end()},
                                     std::chrono::seconds(60));
      },
      boost::asio::detached);
  io.run();
  // With status -1 only stderr is kept; otherwise stdout is followed by stderr.
  output = result.status == -1 ? result.err : result.out + result.err;
  return result.status;
}

std::vector<const AppTarget*> AppSetup::ordered(const AppSetupEnvironment& env) {
  std::vector<const AppTarget*> here;
  std::vector<const AppTarget*> elsewhere;
  // A stable split: detected apps first, each group in all() order.
  for (const auto& app : AppTarget::all()) (installed(app, env) ? here : elsewhere).push_back(&app);
  here.insert(here.end(), elsewhere.begin(), elsewhere.end());
  return here;
}

// Uses a default environment with only the desktop app's folder set, which is all that this app's
// file path and entry need.
AppSetupOutcome ClaudeDesktop::write(const std::filesystem::path& folder, const std::string& url,
                                     const std::string& key) {
  AppSetupEnvironment env;
  env.claudeDesktopFolder = folder;
  return AppSetup::add(*AppTarget::find("claude-desktop"), env, url, key, AppSetup::runProgram);
}

}  // namespace zulmo
