#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zulmo {

// Nesting deeper than this is refused, so no later recursive walk can exhaust the stack.
inline constexpr int kMaxJSONDepth = 256;

// Parses one JSON document; invalid JSON, trailing bytes or too deep nesting give nothing.
std::optional<nlohmann::json> parseJSON(std::string_view text);

// Calls `visit(c)` for each character of JSON `text` that is outside its strings, until
// `visit` returns false; true when it never did. A scan without parsing.
template <typename Visit>
bool eachOutsideStrings(std::string_view text, Visit visit) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (!visit(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace zulmo
