#pragma once
// Tool definitions and results as MCP puts them on the wire, and the schema helpers every provider
// uses to describe its arguments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_value.h"

namespace zulmo {

struct ToolAnnotations {
  std::optional<std::string> title;
  std::optional<bool> destructiveHint;
  std::optional<bool> idempotentHint;
  std::optional<bool> openWorldHint;
  std::optional<bool> readOnlyHint;

  bool empty() const {
    return !title && !destructiveHint && !idempotentHint && !openWorldHint && !readOnlyHint;
  }
};

struct ToolDefinition {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  JSONValue inputSchema;
  std::optional<JSONValue> outputSchema;
  ToolAnnotations annotations;

  // "name", "description" and "inputSchema" always; the rest only when set.
  nlohmann::json toJSON() const;
};

struct TextContent {
  std::string text;
};

struct ToolResult {
  std::vector<TextContent> content;
  std::optional<bool> isError;

  static ToolResult text(std::string message);
  static ToolResult failure(std::string message);

  bool failed() const { return isError.value_or(false); }
  // The text of the first item, or nothing.
  const std::string* firstText() const { return content.empty() ? nullptr : &content[0].text; }

  nlohmann::json toJSON() const;
};

// {"type": "object", "properties": properties, "required": required}; "required" only when not
// empty.
JSONValue object(JSONObject properties, std::vector<std::string> required = {});
// {"type": type, "description": description, "enum": values}; "enum" only when given.
JSONValue property(std::string type, std::string description,
                   std::optional<std::vector<std::string>> values = std::nullopt);

// Writes JSON the way every record and result of Zulmo is written: compact, keys sorted, "/" not
// escaped, UTF-8 as is (invalid bytes replaced).
std::string dumpJSON(const nlohmann::json& json);

}  // namespace zulmo
