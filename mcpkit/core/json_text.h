#pragma once
// Hand-written JSON output, byte for byte what nlohmann's compact dump gives with "/" unescaped and
// UTF-8 kept. The activity record's digest covers these bytes, so writing and verifying go through
// the same few functions; the notes answers use them for speed.

#include <cstdint>
#include <string>
#include <string_view>

namespace zulmo {

// Appends `text` as a JSON string: quotation mark and backslash escaped with a backslash, \b \f \n
// \r \t as two-character escapes, other control characters as \u00xx (lower-case hex), everything
// else as it is. Invalid UTF-8 is replaced with U+FFFD first.
void appendJSONString(std::string& out, std::string_view text);

void appendJSONInteger(std::string& out, std::int64_t value);

}  // namespace zulmo
