/*
 * Writes JSON string literals and integers straight into a caller's buffer. appendJSONString wraps
 * the text in quotation marks. It first replaces invalid UTF-8 with U+FFFD, then passes the text
 * to appendEscaped. appendEscaped copies runs that need no escape in one append and writes an
 * escape for each byte the table marks.
 */
#include "mcpkit/core/json_text.h"

#include <array>
#include <charconv>

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

// 0: written as it is; 1: needs an escape.
constexpr std::array<bool, 256> makeEscapeTable() {
  // Marks bytes 0x00–0x1F, the quotation mark and the backslash. DEL, "/" and every byte from 0x80
  // up are written unchanged, which keeps UTF-8 as it is.
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}
constexpr auto kNeedsEscape = makeEscapeTable();

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // runStart is the first byte not yet copied. Text with nothing to escape is copied by the single
  // append after the loop.
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(text.data() + runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + runStart, text.size() - runStart);
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out += '"';
  // The repaired copy is made only when the text is invalid.
  if (isValidUTF8(text)) {
    appendEscaped(out, text);
  } else {
    appendEscaped(out, repairUTF8(text));
  }
  out += '"';
}

void appendJSONInteger(std::string& out, std::int64_t value) {
  // 24 bytes hold the longest int64, "-9223372036854775808" at 20 characters, so to_chars cannot
  // run out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace zulmo
