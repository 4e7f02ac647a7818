#pragma once
// What every provider needs to read its arguments and write its results.
//
// Arguments are read by JSON kind: a text argument must be a JSON string, a number a JSON integer
// (a whole-number double arrives as an integer already), a flag a JSON boolean; any other kind
// reads as missing.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_value.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/core/tool.h"

namespace zulmo {

// The argument when it is text, else null.
const std::string* textArgument(const JSONObject& arguments, std::string_view key);
// The text trimmed of Unicode white space and line breaks; nothing when absent, not text or empty
// after trimming.
std::optional<std::string> trimmedTextArgument(const JSONObject& arguments, std::string_view key);
std::optional<std::int64_t> intArgument(const JSONObject& arguments, std::string_view key);
std::optional<bool> boolArgument(const JSONObject& arguments, std::string_view key);
const JSONArray* arrayArgument(const JSONObject& arguments, std::string_view key);
const JSONObject* objectArgument(const JSONObject& arguments, std::string_view key);

// How a value of any kind is quoted in a message: text as it is, data as its data URL, the rest as
// compact JSON.
std::string argumentText(const JSONValue& value);

// {"type": "object", "properties": {}}
JSONValue noArguments();

// The annotations of a tool definition; unset hints stay out of the wire form.
ToolAnnotations toolHints(std::optional<bool> readOnly, std::optional<bool> idempotent,
                          std::optional<bool> destructive);

// The date form of every record: ISO 8601 UTC without fractional seconds.
inline std::string dateText(TimePoint time) { return iso8601(time); }

// The one failure text of jsonResult.
inline constexpr std::string_view kRecordEncodingFailure = "Could not read this computer's status.";

// The record as compact JSON with snake-case keys (snakeCaseKeys), keys sorted, "/" not escaped,
// as ToolResult::text; on any failure ToolResult::failure(kRecordEncodingFailure). Records hold
// their dates as dateText already and leave absent optionals out.
ToolResult jsonResult(const nlohmann::json& record);
template <class Record>
requires requires(const Record& record) {
  { record.toJSON() } -> std::convertible_to<nlohmann::json>;
}
ToolResult jsonResult(const Record& record) {
  try {
    return jsonResult(nlohmann::json(record.toJSON()));
  } catch (...) {
    return ToolResult::failure(std::string(kRecordEncodingFailure));
  }
}

// The record as compact JSON with its keys as they are (the reminders and notes records).
ToolResult plainJSONResult(const nlohmann::json& record);

// Object keys at every depth converted: each upper-case ASCII letter after the first character
// becomes "_" and its lower-case form ("freeDiskSpaceBytes" -> "free_disk_space_bytes"); a leading
// upper-case letter is only lowered. Values are left as they are.
nlohmann::json snakeCaseKeys(const nlohmann::json& value);
std::string snakeCase(std::string_view name);

}  // namespace zulmo
