#pragma once
// Names as people read them: texts from outside (an app's name for itself, a computer's name on
// the network) compared and sorted the way they look, not byte by byte.

#include <string>
#include <string_view>

namespace zulmo {

// The key two names that read the same share: NFKC (fullwidth, mathematical and other
// compatibility forms become plain letters), format characters (zero-width spaces and joiners,
// bidirectional marks), white space and control characters left out, case folded. Invalid UTF-8
// is repaired first.
std::string readingKey(std::string_view name);

// Unicode case folding of the text ("Straße" and "STRASSE" fold alike); invalid UTF-8 repaired.
std::string caseFolded(std::string_view text);

// Sorts like the locale's collation of the case-folded text: compare keys with <.
std::string collationKey(std::string_view text);

}  // namespace zulmo
