#include "mcpkit/core/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace zulmo {
namespace {

TEST(EncodingTest, RepairsInvalidUTF8ByteByByte) {
  struct Case {
    std::string in;
    std::string repaired;  // the same as `in` when it is valid
  };
  const std::string long_ascii(37, 'a');  // runs across several 8-byte words
  const std::string e = "\xC3\xA9";       // é
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", ""},
      {long_ascii, long_ascii},
      {long_ascii + e + long_ascii, long_ascii + e + long_ascii},
      {"1234567" + e + "x", "1234567" + e + "x"},  // a sequence across a word boundary
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {long_ascii + "\xFF" + long_ascii, long_ascii + fffd + long_ascii},
      {"ab\xC3", "ab" + fffd},                            // cut short at the end
      {"\xC3" + long_ascii, fffd + long_ascii},           // a lead byte without its follower
      {"\xC0\xAF", fffd + fffd},                          // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},               // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},    // above U+10FFFF
      {"\x80\x80" + e + "\xFE", fffd + fffd + e + fffd},  // several in a row and apart
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUTF8(c.in), c.in == c.repaired) << testing::PrintToString(c.in);
    EXPECT_EQ(repairUTF8(c.in), c.repaired) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace zulmo
