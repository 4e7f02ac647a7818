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
// escapeMarkup, and both quotes too, for text that may land in an HTML attribute value.
std::string escapeAttribute(std::string_view text);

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

// Number of Unicode scalar values (the text is taken as UTF-8).
std::size_t characterCount(std::string_view utf8);
// The first `count` scalar values of the text.
std::string_view prefixCharacters(std::string_view utf8, std::size_t count);

}  // namespace zulmo
