/*
 * Tests the helpers that tool providers apply to their JSON arguments and results. These are
 * trimming by the Unicode White_Space property and typed readers that give null or nullopt for a
 * missing key or a value of another kind. They also include text forms of any argument value,
 * snake_case conversion of key names, and the jsonResult and plainJSONResult builders, including
 * the failure when a record cannot be encoded.
 */
#include "mcpkit/core/tool_args.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

// nlohmann::json::parse throws on malformed text, and the dereference assumes the top level is an
// object; the object is copied out.
JSONObject arguments(const char* json) {
  return *JSONValue::fromJSON(nlohmann::json::parse(json)).objectValue();
}

TEST(TrimWhiteSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // Only whole, correctly encoded white-space characters at either end are removed. A lone lead
  // byte or a cut-short sequence stops the trim and is kept as it is, and characters between other
  // text are never touched.
  const Case cases[] = {
      {"\u2028\u00A0", ""},                        // line separator and no-break space alone
      {"\u3000Title\u2029", "Title"},              // ideographic space, paragraph separator
      {"\u0085\u1680\u202F x \u205F\u2000", "x"},  // next line, ogham, narrow and math spaces
      {" \t\r\n\v\f", ""},
      {"a\u00A0b", "a\u00A0b"},            // inside stays
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not White_Space
      {"\uFEFFx", "\uFEFFx"},
      {"\xC2 x \xA0", "\xC2 x \xA0"},  // broken sequences are no space
      {"x\xE2\x80", "x\xE2\x80"},
      {"\u00E9\u2028", "\u00E9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.text;

  // A text that trims to nothing counts as absent, so trimmedTextArgument gives nullopt rather
  // than an empty string.
  const auto args = arguments(R"({"blank": "\u2028\u00a0", "padded": "\u3000Title\u2029"})");
  EXPECT_EQ(trimmedTextArgument(args, "blank"), std::nullopt);
  EXPECT_EQ(trimmedTextArgument(args, "padded"), "Title");
}

TEST(ToolArgsTest, ReadersTakeOnlyTheirOwnKind) {
  const auto args = arguments(R"({"text": "  hi\n", "blank": " \t", "count": 15, "whole": 15.0,
      "half": 15.5, "numeric": "15", "flag": true, "list": [1], "object": {}, "nothing": null})");
  // textArgument points at the stored string untrimmed, and gives null for a missing key or for a
  // value that is not a string.
  ASSERT_NE(textArgument(args, "text"), nullptr);
  EXPECT_EQ(*textArgument(args, "text"), "  hi\n");
  EXPECT_EQ(trimmedTextArgument(args, "text"), "hi");
  EXPECT_EQ(trimmedTextArgument(args, "blank"), std::nullopt);
  EXPECT_EQ(textArgument(args, "count"), nullptr);
  EXPECT_EQ(textArgument(args, "missing"), nullptr);

  // intArgument follows JSONValue's number rule, so 15.0 reads as 15. A fraction, a numeric string
  // or a boolean gives nullopt.
  EXPECT_EQ(intArgument(args, "count"), 15);
  EXPECT_EQ(intArgument(args, "whole"), 15);
  EXPECT_EQ(intArgument(args, "half"), std::nullopt);
  EXPECT_EQ(intArgument(args, "numeric"), std::nullopt);
  EXPECT_EQ(intArgument(args, "flag"), std::nullopt);

  EXPECT_EQ(boolArgument(args, "flag"), true);
  EXPECT_EQ(boolArgument(args, "count"), std::nullopt);
  // JSON null is not a boolean, so it reads as nullopt just like a missing key.
  EXPECT_EQ(boolArgument(args, "nothing"), std::nullopt);

  EXPECT_NE(arrayArgument(args, "list"), nullptr);
  EXPECT_EQ(arrayArgument(args, "object"), nullptr);
  EXPECT_NE(objectArgument(args, "object"), nullptr);
  EXPECT_EQ(objectArgument(args, "list"), nullptr);
}

TEST(ToolArgsTest, ArgumentText) {
  const auto args = arguments(
      R"({"text": "a b", "flag": false, "count": -3, "half": 2.5, "list": [1, "x"],
          "data": "data:,hi", "nothing": null})");
  const struct {
    const char* key;
    const char* text;
  } cases[] = {
      {"text", "a b"},     {"flag", "false"},      {"count", "-3"},
      {"half", "2.5"},     {"list", R"([1,"x"])"}, {"data", "data:text/plain;base64,aGk="},
      {"nothing", "null"},
  };
  // argumentText writes strings unquoted, other scalars and null in their JSON spelling, and
  // arrays as compact JSON. A data URL with no media type comes back with text/plain and its
  // payload in base64.
  for (const auto& c : cases) EXPECT_EQ(argumentText(args.at(c.key)), c.text) << c.key;
}

TEST(ToolArgsTest, SchemaAndHints) {
  // The dump orders keys alphabetically, which is why properties comes before type.
  EXPECT_EQ(dumpJSON(noArguments().toJSON()), R"({"properties":{},"type":"object"})");
  // The three arguments map by position onto readOnlyHint, idempotentHint and destructiveHint. A
  // nullopt leaves that hint unset rather than false.
  const auto hints = toolHints(true, std::nullopt, false);
  EXPECT_EQ(hints.readOnlyHint, true);
  EXPECT_EQ(hints.idempotentHint, std::nullopt);
  EXPECT_EQ(hints.destructiveHint, false);
}

TEST(ToolArgsTest, SnakeCaseNames) {
  struct Case {
    const char* name;
    const char* snake;
  };
  const Case cases[] = {
      {"freeDiskSpaceBytes", "free_disk_space_bytes"},
      {"uptime", "uptime"},
      {"lastRestart", "last_restart"},
      {"already_snake", "already_snake"},
      {"ipV4", "ip_v4"},
      {"isURL", "is_u_r_l"},
      {"Leading", "leading"},
      {"", ""},
  };
  // Each capital becomes an underscore and its lower-case letter, except at the start, where no
  // underscore is added. Runs of capitals split letter by letter, so isURL gives is_u_r_l, and
  // text already in snake_case passes through.
  for (const auto& c : cases) EXPECT_EQ(snakeCase(c.name), c.snake) << c.name;
}

TEST(ToolArgsTest, JsonResultConvertsKeysAtEveryDepthAndKeepsValues) {
  const auto result = jsonResult(nlohmann::json::parse(
      R"({"zetaKey": 1, "outerList": [{"innerKey": "camelCase value", "path": "/usr/bin"}], "alpha": {"nestedKey": null}})"));
  // Keys are converted in nested objects and in objects inside arrays, but string values such as
  // camelCase value and the path are left alone. The output keys come out sorted, while
  // plainJSONResult below keeps keys as written.
  EXPECT_FALSE(result.failed());
  EXPECT_EQ(
      *result.firstText(),
      R"({"alpha":{"nested_key":null},"outer_list":[{"inner_key":"camelCase value","path":"/usr/bin"}],"zeta_key":1})");

  const auto plain = plainJSONResult(nlohmann::json::parse(R"({"dueDate": "a/b", "id": 1})"));
  EXPECT_EQ(*plain.firstText(), R"({"dueDate":"a/b","id":1})");
}

TEST(ToolArgsTest, JsonResultOfARecordThatCannotBeEncodedIsTheStatusFailure) {
  struct Unencodable {
    nlohmann::json toJSON() const { throw std::runtime_error("no"); }
  };
  // The exception from toJSON does not escape jsonResult; it turns into a failed result with the
  // status message.
  const auto result = jsonResult(Unencodable{});
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(*result.firstText(), "Could not read this computer's status.");
}

TEST(ToolArgsTest, DateTextIsWholeSecondsUTC) {
  // The fraction is dropped and the +01:00 offset is taken off, so 08:30:00.750+01:00 becomes
  // 07:30:00Z.
  const auto time = parseISO8601("2026-01-05T08:30:00.750+01:00").value();
  EXPECT_EQ(dateText(time), "2026-01-05T07:30:00Z");
}

}  // namespace
}  // namespace zulmo
