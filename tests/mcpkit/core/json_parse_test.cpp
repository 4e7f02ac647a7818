#include "mcpkit/core/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace zulmo {
namespace {

std::string nested(int depth, char open, char close, const std::string& inner = "1") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open == '{' ? "{\"k\":" : std::string(1, open);
  text += inner;
  text.append(static_cast<std::size_t>(depth), close);
  return text;
}

// Nesting is counted before parsing, so a document deep enough to exhaust the stack of any later
// recursive walk (or of the parser) is refused without being built.
TEST(ParseJSON, NestingDepthIsLimited) {
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"arrays at the limit", nested(kMaxJSONDepth, '[', ']'), true},
      {"objects at the limit", nested(kMaxJSONDepth, '{', '}'), true},
      {"arrays one deeper", nested(kMaxJSONDepth + 1, '[', ']'), false},
      {"objects one deeper", nested(kMaxJSONDepth + 1, '{', '}'), false},
      {"a million arrays", nested(1'000'000, '[', ']'), false},
      {"a million unclosed arrays", std::string(1'000'000, '['), false},
      {"brackets in a string do not count",
       nested(kMaxJSONDepth, '[', ']', "\"" + std::string(1000, '[') + "\""), true},
      {"escaped quotes keep the string open",
       nested(kMaxJSONDepth, '[', ']', "\"\\\"" + std::string(1000, '{') + "\""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseJSON(c.text).has_value(), c.accepted);
  }
}

}  // namespace
}  // namespace zulmo
