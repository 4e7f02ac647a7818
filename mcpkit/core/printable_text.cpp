/*
 * Decodes and encodes UTF-8 by hand and classifies hiding controls; printableText and
 * withoutControls share one helper that repairs the bytes, decodes them to scalars and re-encodes
 * each one, swapping hidden controls for a replacement.
 */
#include "mcpkit/core/printable_text.h"

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

// Each scalar of the repaired text, or `replacement` (nothing when empty) for a hidden one.
std::string mapHidden(std::string_view text, std::string_view replacement) {
  std::string out;
  // Should decoding the repaired text still fail, value_or gives an empty string of scalars, so
  // the result is empty.
  for (const char32_t c : decodeUTF8(repairUTF8(text)).value_or(std::u32string())) {
    out += isHiddenControl(c) ? std::string(replacement) : encodeUTF8(c);
  }
  return out;
}

}  // namespace

std::optional<std::u32string> decodeUTF8(std::string_view bytes) {
  if (!isValidUTF8(bytes)) return std::nullopt;
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // isValidUTF8 has already checked the sequence, so the lead byte alone gives its length and
    // the continuation bytes exist: for "é" (C3 A9), 0xC3 gives length 2, c = 0x03, then (0x03 <<
    // 6) | 0x29 = U+00E9.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1   ? lead
                 : length == 2 ? (lead & 0x1F)
                 : length == 3 ? (lead & 0x0F)
                               : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    out += c;
    i += length;
  }
  return out;
}

std::string encodeUTF8(char32_t c) {
  // Replacing surrogates and values past U+10FFFF first keeps every branch below producing valid
  // UTF-8.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool isHiddenControl(char32_t c) {
  // Counts tab and newline as hidden too, since they lie below U+0020.
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || isBidiControl(c) || c == 0x2028 || c == 0x2029;
}

std::string printableText(std::string_view text) { return mapHidden(text, "?"); }

std::string withoutControls(std::string_view text) { return mapHidden(text, ""); }

}  // namespace zulmo
