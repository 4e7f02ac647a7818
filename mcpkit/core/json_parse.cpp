#include "mcpkit/core/json_parse.h"

namespace zulmo {
namespace {

// Counts the nesting before parsing: cheaper than a parser callback, which nlohmann calls for
// every value.
bool withinDepth(std::string_view text) {
  int depth = 0;
  return eachOutsideStrings(text, [&depth](char c) {
    if (c == '[' || c == '{') return ++depth <= kMaxJSONDepth;
    if (c == ']' || c == '}') --depth;
    return true;
  });
}

}  // namespace

std::optional<nlohmann::json> parseJSON(std::string_view text) {
  if (!withinDepth(text)) return std::nullopt;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

}  // namespace zulmo
