#pragma once
// NotesProvider: the `notes` integration. Seven tools that list, read, create, change, move and
// delete notes by running one notes command per call (the zulmo-notes program in production:
// notes_program.h) with a command name and a JSON object of arguments, and reading the JSON it
// prints. The provider checks arguments, composes note bodies as HTML, turns answers into tool
// results, and snapshots and undoes edits and moves. It knows nothing of where notes live.
//
// Stateless: calls may overlap, each starting its own run.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/platform/shell.h"

namespace zulmo {

class Settings;

// A failure with the text shown to the user.
class NotesError : public std::runtime_error {
 public:
  explicit NotesError(const std::string& message) : std::runtime_error(message) {}
};

// One notes folder (list_folders).
struct NoteFolder {
  std::string id;
  std::string name;
  std::string account;
  std::int64_t noteCount = 0;

  nlohmann::json toJSON() const;
  // Throws NotesError when a field is missing or of another kind.
  static NoteFolder fromJSON(const nlohmann::json& json);
};

// One note's details; `created`, `modified` and `body` are left out of the JSON when unset.
struct NoteItem {
  std::string id;
  std::string title;
  std::string folder;
  std::string account;
  std::optional<std::string> created;
  std::optional<std::string> modified;
  bool locked = false;
  std::optional<std::string> body;

  nlohmann::json toJSON() const;
  static NoteItem fromJSON(const nlohmann::json& json);
};

class NotesProvider : public ToolProvider, public IntegrationAccess {
 public:
  // The settings key that holds the name of the folder chosen in the settings window.
  static inline const SettingKey<std::string>& defaultFolderKey = SettingKeys::notesDefaultFolder;
  // The permission text: notes refused, or not yet allowed.
  static constexpr std::string_view kNotAllowed =
      "Zulmo is not allowed to control Notes yet. Open Zulmo → Settings → Integrations → Notes and "
      "click Allow, or run \"zulmo allow notes\".";
  // The time a notes command may run.
  static constexpr std::chrono::seconds kRunLimit{20};

  // Runs one notes command: its arguments are the command name and the JSON argument text.
  using Run = std::function<Task<Shell::Result>(std::vector<std::string> arguments)>;
  // Asked at each create_note without a folder.
  using DefaultFolder = std::function<std::optional<std::string>()>;

  NotesProvider(Run run, DefaultFolder defaultFolder);

  std::string name() const override { return "notes"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<std::optional<std::string>> snapshot(std::string tool, JSONObject arguments) override;
  Task<std::string> undo(std::string tool, std::string snapshot) override;
  // granted when the notes store exists and may be written, notRequested while it does not exist,
  // denied otherwise (or when the notes command cannot run).
  Task<PermissionState> permissionState() override;
  // Creates a missing store with one account and a "Notes" folder, then reports the state.
  Task<PermissionState> requestPermission() override;
  IntegrationAccess* access() override { return this; }
  // The folders' names (the picker of the folder new notes go to).
  Task<std::vector<std::string>> defaultChoices() override;

  // The folders, or none when anything fails (the settings window's folder picker).
  Task<std::vector<NoteFolder>> folders();

  // The folder chosen in the settings: its non-empty stored value, else nothing; read at each call.
  static DefaultFolder storedDefaultFolder(std::shared_ptr<const Settings> settings);

  // The note body for a title and contents: an escaped bold title line when the title is not
  // empty, then the body as HTML, or as one escaped <div> per line when plain.
  static std::string compose(std::string_view title, std::string_view body, bool plain);
  // [command, the arguments as compact JSON] ("{}" when they cannot be written).
  static std::vector<std::string> argv(std::string_view command, const nlohmann::json& arguments);

 private:
  // Runs a command and returns its answer as JSON, or throws NotesError (decode steps 1 and 2).
  Task<nlohmann::json> runCommand(std::string command, nlohmann::json arguments);
  static nlohmann::json answerOf(const Shell::Result& result);
  Task<PermissionState> accessState(std::string command);

  Run run_;
  DefaultFolder defaultFolder_;
};

}  // namespace zulmo
