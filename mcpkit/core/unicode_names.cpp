/*
 * Builds comparison keys for names with GLib's Unicode functions: it repairs invalid UTF-8, then
 * either normalizes, drops invisible characters and case folds, or collates.
 */
#include "mcpkit/core/unicode_names.h"

#include <glib.h>

#include <memory>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"

namespace zulmo {
namespace {

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Takes ownership of a GLib-allocated string and frees it with g_free after copying it; a null
// result becomes an empty string.
std::string taken(gchar* text) {
  const GText owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace

std::string readingKey(std::string_view name) {
  const std::string valid = repairUTF8(name);
  const auto normalized =
      taken(g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFKC));
  std::string kept;
  // A decode failure yields an empty key. For example, a fullwidth "Ｍy Mac" normalizes to "My
  // Mac", loses the space and folds to "mymac".
  for (const char32_t c : decodeUTF8(normalized).value_or(std::u32string())) {
    const auto type = g_unichar_type(static_cast<gunichar>(c));
    if (type == G_UNICODE_FORMAT || type == G_UNICODE_CONTROL ||
        type == G_UNICODE_SPACE_SEPARATOR || type == G_UNICODE_LINE_SEPARATOR ||
        type == G_UNICODE_PARAGRAPH_SEPARATOR || isWhiteSpace(c)) {
      continue;
    }
    kept += encodeUTF8(c);
  }
  return caseFolded(kept);
}

std::string caseFolded(std::string_view text) {
  const std::string valid = repairUTF8(text);
  return taken(g_utf8_casefold(valid.data(), static_cast<gssize>(valid.size())));
}

std::string collationKey(std::string_view text) {
  const auto folded = caseFolded(text);
  return taken(g_utf8_collate_key(folded.data(), static_cast<gssize>(folded.size())));
}

}  // namespace zulmo
