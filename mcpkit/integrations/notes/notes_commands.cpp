/*
 * Runs zulmo-notes commands. runNotesCommand parses the argument text, picks the command by name,
 * calls the matching NotesStore method, and answerOf turns its NotesResult into JSON text, or into
 * {"error": message} on failure. The helpers text and nonEmpty treat an absent or non-string
 * argument as not given. A snapshot goes out through noteFileSnapshotJSON, and restore_note brings
 * it back through noteFileSnapshotFromJSON.
 */
#include "mcpkit/integrations/notes/notes_commands.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/json_text.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/integrations/notes/notes_text.h"

namespace zulmo {
namespace {

nlohmann::json noteJSON(const StoredNote& note, bool withBody) {
  nlohmann::json json = {{"id", note.id},           {"title", note.title},
                         {"folder", note.folder},   {"account", note.account},
                         {"created", note.created}, {"modified", note.modified},
                         {"locked", note.locked}};
  // With `withBody`, "body" is always present: null when the note has no body.
  if (withBody) json["body"] = note.body ? nlohmann::json(*note.body) : nlohmann::json(nullptr);
  return json;
}

std::optional<std::string> text(const nlohmann::json& arguments, const char* key) {
  auto it = arguments.find(key);
  // A missing key and a value of another type (number, null, object) both count as not given.
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> nonEmpty(const nlohmann::json& arguments, const char* key) {
  auto value = text(arguments, key);
  // An empty string counts as absent, so "folder": "" means no folder filter.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The list_notes answer, written straight out: the same bytes as dumpJSON of noteJSON records
// (invalid UTF-8 aside, which both replace with U+FFFD), without building them (a list may hold
// tens of thousands).
std::string notesListJSON(const std::vector<StoredNote>& notes) {
  std::string out = "[";
  // A rough per-note size to spare most reallocations; the string still grows as needed.
  out.reserve(notes.size() * 220);
  for (const auto& note : notes) {
    // `out` holds only "[" until the first record, so every later record is preceded by a comma.
    if (out.size() > 1) out += ',';
    // Keys go in alphabetical order, the order nlohmann::json keeps object keys in, so the text
    // matches dumpJSON's; "body" is left out as in noteJSON(note, false).
    out += "{\"account\":";
    appendJSONString(out, note.account);
    out += ",\"created\":";
    appendJSONString(out, note.created);
    out += ",\"folder\":";
    appendJSONString(out, note.folder);
    out += ",\"id\":";
    appendJSONString(out, note.id);
    out += note.locked ? ",\"locked\":true" : ",\"locked\":false";
    out += ",\"modified\":";
    appendJSONString(out, note.modified);
    out += ",\"title\":";
    appendJSONString(out, note.title);
    out += '}';
  }
  out += ']';
  return out;
}

NotesFailure unreadableSnapshot() {
  return {"Zulmo could not read the saved state of that note, so it cannot put it back."};
}

std::string errorJSON(const std::string& message) { return dumpJSON({{"error", message}}); }

// The answer as JSON text, or the failure as {"error": text}.
template <class T, class Write>
std::string answerOf(NotesResult<T> result, Write write) {
  // A failure's message becomes the whole answer; `write` runs only on success.
  if (!result) return errorJSON(result.failure().message);
  return write(std::move(*result));
}

std::string noteAnswer(NotesResult<StoredNote> result) {
  return answerOf(std::move(result),
                  [](StoredNote note) { return dumpJSON(noteJSON(note, false)); });
}

}  // namespace

nlohmann::json noteFileSnapshotJSON(const NoteFileSnapshot& snapshot) {
  nlohmann::json json = {{"id", snapshot.id},
                         {"name", notes::indexKey(snapshot.fileName)},
                         {"modified", snapshot.modifiedNanoseconds},
                         {"mode", snapshot.mode}};
  // Valid UTF-8 goes as "text"; any other bytes go as "base64", since a JSON string must hold
  // text.
  if (isValidUTF8(snapshot.bytes)) {
    json["text"] = snapshot.bytes;
  } else {
    json["base64"] = base64Encode(snapshot.bytes);
  }
  // The index fields are written only when the note has them, and read back as absent otherwise.
  if (snapshot.indexedId) json["indexedId"] = *snapshot.indexedId;
  if (snapshot.indexedCreated) json["indexedCreated"] = *snapshot.indexedCreated;
  return json;
}

NotesResult<NoteFileSnapshot> noteFileSnapshotFromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return unreadableSnapshot();
  NoteFileSnapshot snapshot;
  auto id = text(json, "id");
  auto key = text(json, "name");
  // The "name" key is turned back into a file name; a key that does not decode makes the snapshot
  // unreadable.
  auto name = key ? notes::fileNameOfKey(*key) : std::nullopt;
  if (!id || !name) return unreadableSnapshot();
  snapshot.id = std::move(*id);
  snapshot.fileName = std::move(*name);
  // When both are present, "text" wins over "base64".
  if (auto bytes = text(json, "text")) {
    snapshot.bytes = std::move(*bytes);
  } else if (auto encoded = text(json, "base64")) {
    auto decoded = base64Decode(*encoded);
    if (!decoded) return unreadableSnapshot();
    snapshot.bytes = std::move(*decoded);
  } else {
    return unreadableSnapshot();
  }
  // "modified" is optional: when missing or not an integer, the snapshot keeps its default.
  if (auto it = json.find("modified"); it != json.end() && it->is_number_integer()) {
    snapshot.modifiedNanoseconds = it->get<std::int64_t>();
  }
  if (auto it = json.find("mode"); it != json.end() && it->is_number_unsigned()) {
    // Only non-negative integers are taken, masked to permission, setuid, setgid and sticky bits
    // as readWholeFile does.
    snapshot.mode = it->get<unsigned>() & 07777;
  }
  snapshot.indexedId = text(json, "indexedId");
  snapshot.indexedCreated = text(json, "indexedCreated");
  return snapshot;
}

std::string runNotesCommand(NotesStore& store, std::string_view command,
                            std::string_view argumentsJSON) {
  // Expected failures come back as values; what is caught here is what nobody expects (memory).
  try {
    // Starts as an empty object, so with no argument text every argument counts as absent.
    nlohmann::json arguments = nlohmann::json::object();
    if (!argumentsJSON.empty()) {
      auto parsed = parseJSON(argumentsJSON);
      if (!parsed) return errorJSON("Zulmo could not read the command's arguments.");
      // Valid JSON that is not an object, such as an array, is ignored and leaves the arguments
      // empty.
      if (parsed->is_object()) arguments = std::move(*parsed);
    }
    if (command == "list_folders") {
      return answerOf(store.folders(), [](const std::vector<StoredFolder>& folders) {
        nlohmann::json answer = nlohmann::json::array();
        for (const auto& folder : folders) {
          answer.push_back({{"id", folder.id},
                            {"name", folder.name},
                            {"account", folder.account},
                            {"noteCount", folder.noteCount}});
        }
        return dumpJSON(answer);
      });
    }
    if (command == "list_notes") {
      return answerOf(store.notes(nonEmpty(arguments, "folder"), nonEmpty(arguments, "query")),
                      [](const std::vector<StoredNote>& notes) { return notesListJSON(notes); });
    }
    if (command == "read_note") {
      // A missing or non-string id is passed on as an empty string.
      return answerOf(store.read(text(arguments, "id").value_or("")),
                      [](const StoredNote& note) { return dumpJSON(noteJSON(note, true)); });
    }
    if (command == "create_note") {
      return noteAnswer(
          store.create(text(arguments, "body").value_or(""), nonEmpty(arguments, "folder")));
    }
    if (command == "edit_note") {
      const std::string mode = text(arguments, "mode").value_or("");
      // Any other mode, a missing one included, replaces the body.
      const auto editMode = mode == "append"    ? NotesStore::EditMode::append
                            : mode == "prepend" ? NotesStore::EditMode::prepend
                                                : NotesStore::EditMode::replace;
      return noteAnswer(store.edit(text(arguments, "id").value_or(""), editMode,
                                   text(arguments, "body").value_or("")));
    }
    if (command == "move_note") {
      // The folder uses text rather than nonEmpty, so an empty name is passed on as given.
      return noteAnswer(
          store.move(text(arguments, "id").value_or(""), text(arguments, "folder").value_or("")));
    }
    if (command == "delete_note") {
      return answerOf(store.remove(text(arguments, "id").value_or("")),
                      [](const std::string& title) {
                        return dumpJSON({{"title", title}});
                      });
    }
    if (command == "snapshot_note") {
      // `taken` pairs the note with its file snapshot; the answer is the note record with the
      // snapshot under "file".
      return answerOf(store.snapshot(text(arguments, "id").value_or("")), [](const auto& taken) {
        nlohmann::json answer = noteJSON(taken.first, false);
        answer["file"] = noteFileSnapshotJSON(taken.second);
        return dumpJSON(answer);
      });
    }
    if (command == "restore_note") {
      auto it = arguments.find("file");
      // A missing "file" fails with the same message as an unreadable snapshot.
      if (it == arguments.end()) return errorJSON(unreadableSnapshot().message);
      auto snapshot = noteFileSnapshotFromJSON(*it);
      if (!snapshot) return errorJSON(snapshot.failure().message);
      return noteAnswer(store.restore(*snapshot));
    }
    if (command == "permission_state") {
      return dumpJSON({{"state", std::string(toString(store.permissionState()))}});
    }
    if (command == "request_permission") {
      return dumpJSON({{"state", std::string(toString(store.requestAccess()))}});
    }
    return errorJSON("Unknown command " + std::string(command));
  } catch (const std::exception& error) {
    return errorJSON(error.what());
  }
}

}  // namespace zulmo
