#pragma once
// Text helpers of the notes folder: lower-casing for title search, file names made from titles,
// the keys indexes keep file names under, stable hashes, and sizes in words. Pure; none throws
// except on memory exhaustion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zulmo::notes {

// A new file name's most bytes: room under NAME_MAX for " 999" and a temporary file's suffix.
inline constexpr std::size_t kMaxNameBytes = 200;

// Names starting with "." (and the empty name) are hidden: never a note, folder or account.
inline bool isHidden(std::string_view name) { return name.empty() || name.front() == '.'; }

// Lower-cases UTF-8 text per code point (C.UTF-8 rules); text that is no valid UTF-8 is left.
std::string lowerText(std::string_view text);
// A file name stem for a note titled `title`: no "/", no control characters, no leading dot, at
// most kMaxNameBytes bytes, cut on a character boundary.
std::string fileNameStem(const std::string& title);
// The extension of a note file as written ("Plan.html.gpg" -> ".html.gpg").
std::string extensionOf(const std::string& fileName);
// A 64-bit FNV-1a hash: stable across builds and machines, unlike std::hash.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);
std::string hex64(std::uint64_t value);
// A file name as an index key: itself when it is UTF-8, else "/" and its bytes in hex (no file
// name holds a "/", so the two never meet).
std::string indexKey(std::string_view fileName);
std::optional<std::string> fileNameOfKey(std::string_view key);
// The size in words, as the core writes byte counts: "12.3 MB", "16 MB", "900 KB".
std::string sizeText(std::uint64_t bytes);

}  // namespace zulmo::notes
