/*
 * Text helpers for the notes folder, none of which touches the disk. Search lowers UTF-8 text one
 * code point at a time. Note titles become file name stems that are cut on a character boundary.
 * File names that are not UTF-8 become hex index keys and can be turned back. Ids rest on a 64-bit
 * FNV-1a hash, written as 16 hex digits.
 */
#include "mcpkit/integrations/notes/notes_text.h"

#include <algorithm>
#include <exception>
#include <locale>

#include "mcpkit/core/byte_count_format.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/integrations/notes/note_file.h"

namespace zulmo::notes {

namespace {

// Two lowercase hex digits per byte, high nibble first: the bytes 0x0A 0xFF give "0aff".
std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

}  // namespace

std::string lowerText(std::string_view text) {
  // The facet is looked up once per process. When the C.UTF-8 locale is missing, its constructor
  // throws, the facet stays null, and only ASCII letters are lowered.
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static const std::locale locale("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(locale);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  // The decoding below trusts the lead byte for the sequence length, so it runs only on text
  // already checked as valid UTF-8.
  if (!isValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // the common case, without the facet
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : static_cast<char>(byte);
      ++i;
      continue;
    }
    // For example, "É" is 0xC3 0x89: the length is 2 and c = (0x03 << 6) | 0x09 = 0xC9. The facet
    // lowers it to 0xE9, which is written back as 0xC3 0xA9.
    const int length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
    for (int k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    if (facet != nullptr) c = static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c)));
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += encodeUTF8(c);
    }
  }
  return out;
}

std::string fileNameStem(const std::string& title) {
  std::string clean;
  for (char c : repairUTF8(title)) {
    const auto byte = static_cast<unsigned char>(c);
    clean += (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') ? ' ' : c;
  }
  std::string_view stem = trim(clean, " .\t");
  // stem[kMaxNameBytes] exists because the stem is longer than that. Stepping back over
  // continuation bytes lands on a lead byte, so a character whose lead byte is at 199 and which
  // crosses 200 leaves 199 bytes.
  if (stem.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  // The cut can expose a trailing space or dot, so the ends are trimmed again; an empty result
  // becomes "New Note".
  stem = trim(stem, " .\t");
  return stem.empty() ? "New Note" : std::string(stem);
}

std::string extensionOf(const std::string& fileName) {
  return fileName.substr(std::min(noteStem(fileName).size(), fileName.size()));
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hex64(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Always 16 digits, zero-padded on the left: 255 gives "00000000000000ff".
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

std::string indexKey(std::string_view fileName) {
  if (isValidUTF8(fileName)) return std::string(fileName);
  return "/" + hexOf(fileName);
}

std::optional<std::string> fileNameOfKey(std::string_view key) {
  if (!key.starts_with('/')) return std::string(key);
  key.remove_prefix(1);
  // Only an even run of lowercase hex digits decodes; anything else was not made by indexKey and
  // yields nullopt.
  if (key.size() % 2 != 0) return std::nullopt;
  std::string name;
  for (std::size_t i = 0; i < key.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = key[k];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    name += static_cast<char>(value);
  }
  return name;
}

std::string sizeText(std::uint64_t bytes) { return formatByteCount(bytes, ByteCountStyle::file); }

}  // namespace zulmo::notes
