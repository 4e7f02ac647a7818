#pragma once
// The zulmo-notes command protocol: one command name and a JSON object of arguments in, one JSON
// answer out (docs/formats/notes.md lists the commands).

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mcpkit/integrations/notes/notes_records.h"
#include "mcpkit/integrations/notes/notes_result.h"
#include "mcpkit/integrations/notes/notes_store.h"

namespace zulmo {

// Runs one zulmo-notes command with its JSON argument text over the store and returns the JSON
// text to print: the command's answer, or {"error": text}. Never throws.
std::string runNotesCommand(NotesStore& store, std::string_view command,
                            std::string_view argumentsJSON);

// A note file snapshot as JSON: names and bytes that are not UTF-8 go as hex and base64.
nlohmann::json noteFileSnapshotJSON(const NoteFileSnapshot& snapshot);
// Fails when the JSON is no snapshot.
NotesResult<NoteFileSnapshot> noteFileSnapshotFromJSON(const nlohmann::json& json);

}  // namespace zulmo
