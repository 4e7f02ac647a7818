#pragma once
// What the fuzz targets share: invariant checks that end the run loudly, and a scratch folder for
// the targets that must go through a file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zulmo::fuzz {

// Prints the broken invariant and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* condition, const char* file, int line);

// The input as text; no copy.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own under $TMPDIR (scripts/fuzz.sh points that at a tmpfs), created
// on first use and removed at exit.
const std::filesystem::path& scratchDirectory();
// Replaces the file's bytes (a plain write: the stores under test read it back at once).
void writeScratchFile(const std::filesystem::path& file, std::string_view bytes);

// Fixes the process's time zone at UTC, so day keys and local dates do not depend on the machine.
void useUTC();

}  // namespace zulmo::fuzz

#define ZULMO_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::zulmo::fuzz::fail(#condition, __FILE__, __LINE__))
