/*
 * Turns tool definitions and results into their MCP JSON form and builds the small JSON Schema
 * objects that providers describe their arguments with. Definitions and results each build a
 * nlohmann::json tree, and dumpJSON is the one writer that turns such trees into text.
 */
#include "mcpkit/core/tool.h"

namespace zulmo {

nlohmann::json ToolDefinition::toJSON() const {
  // "description" is written as an empty string when unset, so the key is present for every tool.
  nlohmann::json json = {{"name", name},
                         {"description", description.value_or("")},
                         {"inputSchema", inputSchema.toJSON()}};
  if (title) json["title"] = *title;
  if (outputSchema) json["outputSchema"] = outputSchema->toJSON();
  if (!annotations.empty()) {
    // The object is added only when at least one hint is set, and each hint inside it appears only
    // when set.
    auto& a = json["annotations"] = nlohmann::json::object();
    if (annotations.title) a["title"] = *annotations.title;
    if (annotations.destructiveHint) a["destructiveHint"] = *annotations.destructiveHint;
    if (annotations.idempotentHint) a["idempotentHint"] = *annotations.idempotentHint;
    if (annotations.openWorldHint) a["openWorldHint"] = *annotations.openWorldHint;
    if (annotations.readOnlyHint) a["readOnlyHint"] = *annotations.readOnlyHint;
  }
  return json;
}

// Moved in, not through an initializer list, whose elements are copied: a text may be megabytes.
ToolResult ToolResult::text(std::string message) {
  ToolResult result;
  result.content.push_back(TextContent{std::move(message)});
  return result;
}

ToolResult ToolResult::failure(std::string message) {
  ToolResult result = text(std::move(message));
  result.isError = true;
  return result;
}

nlohmann::json ToolResult::toJSON() const {
  auto items = nlohmann::json::array();
  // Every item goes out as a text item, since TextContent holds nothing but text.
  for (const auto& item : content) items.push_back({{"type", "text"}, {"text", item.text}});
  nlohmann::json json = {{"content", std::move(items)}};
  // Written only when set, so text() leaves it out and failure() writes true.
  if (isError) json["isError"] = *isError;
  return json;
}

JSONValue object(JSONObject properties, std::vector<std::string> required) {
  JSONObject schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) {
    JSONArray names(required.begin(), required.end());
    schema.emplace("required", std::move(names));
  }
  return schema;
}

JSONValue property(std::string type, std::string description,
                   std::optional<std::vector<std::string>> values) {
  JSONObject schema{{"type", std::move(type)}, {"description", std::move(description)}};
  if (values) schema.emplace("enum", JSONArray(values->begin(), values->end()));
  return schema;
}

std::string dumpJSON(const nlohmann::json& json) {
  // An indent of -1 gives one line with no breaks, and the replace handler puts U+FFFD in place of
  // invalid UTF-8 instead of throwing type_error.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zulmo
