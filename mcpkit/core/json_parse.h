#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zulmo {

// Nesting deeper than this is refused, so no later recursive walk can exhaust the stack.
inline constexpr int kMaxJSONDepth = 256;

// Parses one JSON document; invalid JSON, trailing bytes or too deep nesting give nothing.
std::optional<nlohmann::json> parseJSON(std::string_view text);

}  // namespace zulmo
