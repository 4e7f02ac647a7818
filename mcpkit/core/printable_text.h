#pragma once
// Text from outside (an app's name for itself, a name announced on the network, a file's
// contents) made safe to show: on a terminal, in a list, in a notification. Pure.

#include <optional>
#include <string>
#include <string_view>

namespace zulmo {

// The scalar values of valid UTF-8; nothing when the bytes are not valid UTF-8.
std::optional<std::u32string> decodeUTF8(std::string_view bytes);
// A scalar value as UTF-8 (a surrogate or a value past U+10FFFF as U+FFFD).
std::string encodeUTF8(char32_t c);

// The bidirectional formatting characters (marks, embeddings, overrides, isolates): they reorder
// the text shown around them, so a name holding one can look like another.
bool isBidiControl(char32_t c);
// C0 and C1 controls, DEL, bidirectional formatting characters and the line and paragraph
// separators: what may hide, reorder or break the text around it.
bool isHiddenControl(char32_t c);

// Invalid UTF-8 repaired, then every isHiddenControl character shown as "?".
std::string printableText(std::string_view text);
// The same with those characters left out instead.
std::string withoutControls(std::string_view text);

}  // namespace zulmo
