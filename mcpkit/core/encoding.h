#pragma once
// Small byte and text encodings shared by the server, the stores and the providers.

#include <optional>
#include <string>
#include <string_view>

namespace zulmo {

std::string base64Encode(std::string_view bytes);
// Strict: the length is a multiple of four, padding only at the end, no white space.
std::optional<std::string> base64Decode(std::string_view text);
// "%41" -> "A"; a malformed escape or a result that is not UTF-8 gives nothing.
std::optional<std::string> percentDecode(std::string_view text);

std::string hexLower(std::string_view bytes);
// "&", "<" and ">" as entities, so the text shows as it is in HTML or notification markup.
std::string escapeMarkup(std::string_view text);

bool isValidUTF8(std::string_view bytes);
// Invalid sequences become U+FFFD, as a lenient UTF-8 decoder does.
std::string repairUTF8(std::string_view bytes);

// Trims the given characters from both ends.
std::string_view trim(std::string_view text, std::string_view characters = " \t");
inline constexpr std::string_view kWhitespaceAndNewlines = " \t\r\n\v\f";
// Trims Unicode White_Space (line and paragraph separators, no-break and ideographic spaces as
// well as ASCII blanks) from both ends of UTF-8 text; invalid bytes are kept as they are.
std::string_view trimWhiteSpace(std::string_view utf8);
// Whether `c` has the Unicode White_Space property.
bool isWhiteSpace(char32_t c);

// The scalar values of valid UTF-8; nothing when the bytes are not valid UTF-8.
std::optional<std::u32string> decodeUTF8(std::string_view bytes);
// A scalar value as UTF-8 (a surrogate or a value past U+10FFFF as U+FFFD).
std::string encodeUTF8(char32_t c);
// The bidirectional formatting characters (marks, embeddings, overrides, isolates): they reorder
// the text shown around them, so a name holding one can look like another.
bool isBidiControl(char32_t c);
// Text from outside made safe to print on a terminal or show in a list: invalid UTF-8 repaired,
// every C0 and C1 control, DEL and bidirectional formatting character shown as "?".
std::string printableText(std::string_view text);
// The same text with those characters (and the line and paragraph separators) left out instead.
std::string withoutControls(std::string_view text);

// Number of Unicode scalar values (the text is taken as UTF-8).
std::size_t characterCount(std::string_view utf8);
// The first `count` scalar values of the text.
std::string_view prefixCharacters(std::string_view utf8, std::size_t count);

}  // namespace zulmo
