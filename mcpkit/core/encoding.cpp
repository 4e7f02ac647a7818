/*
 * Provides the byte and text encodings declared in encoding.h: base64 encoding and strict
 * decoding, percent decoding, lower-case hex, UTF-8 checking and repair, trimming, counting and
 * cutting by character, and HTML entity escaping. Two private helpers carry the UTF-8 work:
 * asciiPrefix skips plain ASCII eight bytes at a time, and validSequenceLength checks one
 * multibyte sequence. isValidUTF8, repairUTF8 and trimWhiteSpace are built from them.
 * percentDecode relies on isValidUTF8 for its final check.
 */
#include "mcpkit/core/encoding.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zulmo {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: each byte maps to its 6-bit index in kAlphabet, and every other byte maps
// to -1. This lets base64Decode refuse white space or any foreign character with a single lookup.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not valid.
std::size_t validSequenceLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t length;
  std::uint32_t min;
  std::uint32_t cp;
  // The lead byte fixes three things: the sequence length, the smallest scalar that needs that
  // length, and its own payload bits. Any other lead, such as a stray continuation byte, gives 0.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as invalid.
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses three cases. Overlong forms: C0 80 decodes to 0, which is below 0x80. Values above
  // U+10FFFF. The surrogate range D800–DFFF, which holds no scalar values.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// How many bytes at the start of `s` are ASCII, eight at a time.
std::size_t asciiPrefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    // memcpy reads the word without an alignment requirement. A set high bit in any byte means a
    // non-ASCII byte, and the byte loop below then finds it exactly. The same loop handles a tail
    // shorter than eight bytes.
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes gives four characters. For example, 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits, which are then cut into four 6-bit alphabet indexes.
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A leftover of one byte gives two characters and "==", so "M" becomes "TQ==". A leftover of two
  // bytes gives three characters and one "=".
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // A length that is not a multiple of four is refused, so unpadded text such as "SGk" fails.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only in the last two places of the last group, and nothing after it but padding.
        if (!last || j < 2) return std::nullopt;
        ++padding;
        // The shift keeps a padded group's bits where a full group has them, so the byte
        // extraction below is the same in both cases.
        n <<= 6;
        continue;
      }
      // A character after padding is refused; for example "SG=k".
      if (padding > 0) return std::nullopt;
      const auto v = kDecodeTable[static_cast<unsigned char>(c)];
      if (v < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // Each "=" drops one trailing byte, so "SGk=" gives "Hi".
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters, so a "%4" at the end is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexDigit(text[i + 1]);
    const int lo = hexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // A decoded byte may be part of a multibyte character, so validity is checked on the whole
    // result. "%C3%A9" gives "é", while a lone "%C3" is refused.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::string hexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xAB gives "ab".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool isValidUTF8(std::string_view bytes) {
  while (!bytes.empty()) {
    // Skips ASCII in bulk and then checks one multibyte sequence. bytes is never empty when
    // validSequenceLength runs, because an all-ASCII rest returns first.
    const std::size_t ascii = asciiPrefix(bytes);
    if (ascii == bytes.size()) return true;
    bytes.remove_prefix(ascii);
    const auto n = validSequenceLength(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string repairUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid runs are copied whole.
  std::size_t valid = 0;
  while (valid < bytes.size()) {
    valid += asciiPrefix(bytes.substr(valid));
    if (valid == bytes.size()) break;
    if (const auto n = validSequenceLength(bytes.substr(valid))) {
      valid += n;
      continue;
    }
    // On an invalid byte, the pending valid run is flushed and U+FFFD is written. Only that one
    // byte is dropped. So "A\xFFB" gives "A", U+FFFD, "B", and a truncated "\xE2\x82" gives two
    // U+FFFD.
    out.append(bytes.substr(0, valid));
    out += "\xEF\xBF\xBD";
    bytes.remove_prefix(valid + 1);
    valid = 0;
  }
  // The rest is the valid run still pending.
  out.append(bytes);
  return out;
}

std::string_view trim(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  // If every character is trimmed, the result is empty. Otherwise last is never before first.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The scalar value of the valid sequence of `length` bytes at the start of `bytes`.
char32_t scalarAt(std::string_view bytes, std::size_t length) {
  // Assumes `length` came from validSequenceLength. A length of 4 falls to the default case.
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]));
  };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view utf8) {
  while (!utf8.empty()) {
    // Stops at the first invalid or non-white-space sequence, so invalid bytes at the front stay.
    const auto n = validSequenceLength(utf8);
    if (n == 0 || !isWhiteSpace(scalarAt(utf8, n))) break;
    utf8.remove_prefix(n);
  }
  while (!utf8.empty()) {
    // The last sequence starts at the last byte that is not a continuation byte.
    std::size_t start = utf8.size() - 1;
    // Walks back over at most three continuation bytes. The tail must be exactly one valid
    // sequence, or trimming stops. For example, "a\xC2\xA0" has a tail of 2 bytes, which decodes
    // to U+00A0, white space, leaving "a".
    while (start > 0 && utf8.size() - start < 4 &&
           (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto tail = utf8.substr(start);
    const auto n = validSequenceLength(tail);
    if (n != tail.size() || !isWhiteSpace(scalarAt(tail, n))) break;
    utf8.remove_suffix(n);
  }
  return utf8;
}

std::size_t characterCount(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8) {
    // Counts every byte that is not a continuation byte, so the 2-byte "é" counts as 1.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view prefixCharacters(std::string_view utf8, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      // Cuts at the lead byte of character count+1: "héllo" with 2 gives "hé", and 0 gives an
      // empty view. A count at or above the number of characters returns the whole text.
      if (seen == count) return utf8.substr(0, i);
      ++seen;
    }
  }
  return utf8;
}

namespace {

// Works byte by byte, so an existing "&amp;" becomes "&amp;amp;". quotes selects the attribute
// form, which also escapes both quote marks.
std::string escapeEntities(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes ? "&#39;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string escapeMarkup(std::string_view text) { return escapeEntities(text, false); }
std::string escapeAttribute(std::string_view text) { return escapeEntities(text, true); }

}  // namespace zulmo
