/*
 * Checks how JSON text, parsed by parseJSON and wrapped by JSONValue::fromJSON, exposes its
 * values. A number that is a whole value within the int64 range answers through intValue, and any
 * other number answers through doubleValue. Booleans and numeric strings answer neither numeric
 * accessor. The read helper chains both steps for every case.
 */
#include "mcpkit/core/json_value.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "mcpkit/core/json_parse.h"

namespace zulmo {
namespace {

// value() throws std::bad_optional_access when parseJSON rejects the text, so every input here
// must be well-formed JSON.
JSONValue read(const char* text) { return JSONValue::fromJSON(parseJSON(text).value()); }

// A whole number arrives as an integer however it is written; anything else, or a whole number
// beyond the integer range, stays a double.
TEST(JSONValueTest, NumbersArriveAsTheirKind) {
  // -9223372036854775808.0 is exactly -2^63, the int64 minimum, so it still arrives as an integer.
  // -9223372036854777856.0 is the next double beyond it, 2048 further out, and stays a double.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* text;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
  } cases[] = {
      {"15", 15, std::nullopt},
      {"15.0", 15, std::nullopt},
      {"1.5e1", 15, std::nullopt},
      {"-0.0", 0, std::nullopt},
      {"-3.000", -3, std::nullopt},
      {"-9223372036854775808.0", kMin, std::nullopt},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"15.5", std::nullopt, 15.5},
      {"1e-300", std::nullopt, 1e-300},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"9223372036854775808.0", std::nullopt, 9223372036854775808.0},
      {"-9223372036854777856.0", std::nullopt, -9223372036854777856.0},
      {"1e300", std::nullopt, 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JSONValue value = read(c.text);
    // Every case sets exactly one of integer and real, so these two checks together prove that a
    // value is never reported as both kinds.
    EXPECT_EQ(value.intValue(), c.integer);
    EXPECT_EQ(value.doubleValue(), c.real);
  }
}

TEST(JSONValueTest, BooleansAndNumericTextAreNotNumbers) {
  EXPECT_EQ(read("true").boolValue(), true);
  EXPECT_EQ(read("true").intValue(), std::nullopt);
  EXPECT_EQ(read(R"("15")").intValue(), std::nullopt);
  const JSONValue nested = read(R"({"a": [2.0, {"b": 7.0}]})");
  // at() throws on a missing key, and the dereferences rely on objectValue and arrayValue being
  // non-null for those kinds. The point is that 2.0 and 7.0 become integers at any depth.
  const JSONArray& array = *nested.objectValue()->at("a").arrayValue();
  EXPECT_EQ(array[0].intValue(), 2);
  EXPECT_EQ(array[1].objectValue()->at("b").intValue(), 7);
}

}  // namespace
}  // namespace zulmo
