/*
 * Checks that readingKey gives one key to names that read alike, ignoring width and style
 * variants, invisible joiners, bidi controls and every kind of space. It also applies full case
 * folding. collationKey orders names without regard to case, and caseFolded maps accented capitals
 * onto their lower-case forms.
 */
#include "mcpkit/core/unicode_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zulmo {
namespace {

TEST(ReadingKey, NamesThatReadAlikeShareIt) {
  const std::pair<std::string, std::string> alike[] = {
      {"You", "you"},
      {"You", "\uff39\uff4f\uff55"},              // fullwidth
      {"You", "\U0001d418\U0001d428\U0001d42e"},  // mathematical bold
      {"You", "Y\u200bo\u200du"},                 // zero-width space and joiner
      {"You", "\u202eYou\u202c"},                 // bidi override
      {"You", " Y o\u00a0u\u3000"},               // spaces of every kind
      {"Stra\u00dfe", "STRASSE"},                 // case folding, not lowering
  };
  for (const auto& [a, b] : alike) EXPECT_EQ(readingKey(a), readingKey(b)) << b;
  // A missing letter or an added diacritic gives a different key, so the folding does not strip
  // letters or accents.
  EXPECT_NE(readingKey("You"), readingKey("Yo"));
  EXPECT_NE(readingKey("You"), readingKey("Y\u00f6u"));
}

TEST(CollationKey, SortsIgnoringCase) {
  EXPECT_LT(collationKey("apple"), collationKey("Banana"));
  EXPECT_LT(collationKey("Apple"), collationKey("banana"));
  EXPECT_EQ(caseFolded("\u00c9T\u00c9"), caseFolded("\u00e9t\u00e9"));
}

}  // namespace
}  // namespace zulmo
