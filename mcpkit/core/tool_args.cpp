/*
 * Reads tool arguments out of a JSON object by key and kind, and turns records into tool results.
 * Each typed reader looks the key up once and asks the JSONValue for the wanted kind, so an absent
 * key and a value of the wrong kind both come back as null or nothing. Records become results by
 * passing through snakeCaseKeys, which rewrites every object key with snakeCase, and then through
 * dumpJSON.
 */
#include "mcpkit/core/tool_args.h"

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

const JSONValue* find(const JSONObject& arguments, std::string_view key) {
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &it->second;
}

}  // namespace

const std::string* textArgument(const JSONObject& arguments, std::string_view key) {
  const JSONValue* value = find(arguments, key);
  return value == nullptr ? nullptr : value->textValue();
}

std::optional<std::string> trimmedTextArgument(const JSONObject& arguments, std::string_view key) {
  const std::string* text = textArgument(arguments, key);
  if (text == nullptr) return std::nullopt;
  const auto trimmed = trimWhiteSpace(*text);
  // Text that is only white space counts as absent: "   " gives nothing, while "  hi " gives "hi".
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::int64_t> intArgument(const JSONObject& arguments, std::string_view key) {
  const JSONValue* value = find(arguments, key);
  return value == nullptr ? std::nullopt : value->intValue();
}

std::optional<bool> boolArgument(const JSONObject& arguments, std::string_view key) {
  const JSONValue* value = find(arguments, key);
  return value == nullptr ? std::nullopt : value->boolValue();
}

const JSONArray* arrayArgument(const JSONObject& arguments, std::string_view key) {
  const JSONValue* value = find(arguments, key);
  return value == nullptr ? nullptr : value->arrayValue();
}

const JSONObject* objectArgument(const JSONObject& arguments, std::string_view key) {
  const JSONValue* value = find(arguments, key);
  return value == nullptr ? nullptr : value->objectValue();
}

std::string argumentText(const JSONValue& value) {
  // The kinds are tried in this order and the first match wins; anything that is not text, a flag,
  // an integer or data is written as compact JSON.
  if (const std::string* text = value.textValue()) return *text;
  if (auto b = value.boolValue()) return *b ? "true" : "false";
  if (auto i = value.intValue()) return std::to_string(*i);
  if (const JSONData* data = value.dataValue()) return dataURL(*data);
  return dumpJSON(value.toJSON());
}

JSONValue noArguments() { return JSONObject{{"type", "object"}, {"properties", JSONObject{}}}; }

ToolAnnotations toolHints(std::optional<bool> readOnly, std::optional<bool> idempotent,
                          std::optional<bool> destructive) {
  ToolAnnotations annotations;
  // title and openWorldHint stay unset, so toolHints never puts them on the wire.
  annotations.readOnlyHint = readOnly;
  annotations.idempotentHint = idempotent;
  annotations.destructiveHint = destructive;
  return annotations;
}

ToolResult jsonResult(const nlohmann::json& record) {
  try {
    return ToolResult::text(dumpJSON(snakeCaseKeys(record)));
  } catch (...) {
    return ToolResult::failure(std::string(kRecordEncodingFailure));
  }
}

ToolResult plainJSONResult(const nlohmann::json& record) {
  return ToolResult::text(dumpJSON(record));
}

nlohmann::json snakeCaseKeys(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json converted = nlohmann::json::object();
    // nlohmann objects iterate in sorted key order, so when two keys convert alike the later one
    // wins: "fooBar" and "foo_bar" both become "foo_bar", and the value of "foo_bar" is kept.
    for (const auto& [key, item] : value.items()) converted[snakeCase(key)] = snakeCaseKeys(item);
    return converted;
  }
  if (value.is_array()) {
    nlohmann::json converted = nlohmann::json::array();
    for (const auto& item : value) converted.push_back(snakeCaseKeys(item));
    return converted;
  }
  return value;
}

std::string snakeCase(std::string_view name) {
  std::string snake;
  // Each upper-case letter adds one "_", so four is only a guess at the growth; "ID" becomes
  // "i_d", which is two letters and one underscore.
  snake.reserve(name.size() + 4);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) snake += '_';
      snake += static_cast<char>(c - 'A' + 'a');
    } else {
      snake += c;
    }
  }
  return snake;
}

}  // namespace zulmo
