#pragma once
// One table of a TOML file (Codex's config.toml) set or removed in place: the lines of
// `[a.b]` and of its sub-tables `[a.b.*]` are the table's; every other line, comments included,
// stays as it was. toml++ checks the file before and after.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zulmo {

// The file as JSON (tables as objects, arrays as arrays, other values as strings, numbers or
// booleans), or nothing with `error` set when it is not valid TOML.
std::optional<nlohmann::json> parseToml(const std::string& text, std::string* error = nullptr);

// "key" written as a TOML bare key when it can be, else as a quoted one.
std::string tomlKey(const std::string& key);
// A TOML basic string.
std::string tomlString(const std::string& text);

// `text` with the table at `path` (["mcp_servers", "zulmo"]) holding `lines` (each "key = value")
// in place of what it held, or appended at the end when it is not there. Nothing, with `error`
// set, when the table is written in a form this does not change in place (an inline table, dotted
// keys in its parent) or the result would not be valid TOML.
std::optional<std::string> setTomlTable(const std::string& text,
                                        const std::vector<std::string>& path,
                                        const std::vector<std::string>& lines,
                                        std::string* error = nullptr);
// `text` without the table at `path`; nothing with `error` set as for setTomlTable. Unchanged
// when there is no such table.
std::optional<std::string> removeTomlTable(const std::string& text,
                                           const std::vector<std::string>& path,
                                           std::string* error = nullptr);

}  // namespace zulmo
