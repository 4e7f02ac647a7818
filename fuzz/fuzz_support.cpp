/*
 * Helpers shared by the fuzz targets: fail reports a broken invariant with the process id and
 * aborts, scratchDirectory makes one per-process temp folder on first call and removes it at exit,
 * writeScratchFile fails the run if its write fails, and useUTC fixes the time zone.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace zulmo::fuzz {

void fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "==%d== invariant broken at %s:%d: %s\n", static_cast<int>(::getpid()), file,
               line, condition);
  std::abort();
}

const std::filesystem::path& scratchDirectory() {
  static const std::filesystem::path directory = [] {
    auto path =
        std::filesystem::temp_directory_path() / ("zulmo-fuzz-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same pid is cleared first, so each run starts
    // empty.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchDirectory(), ignored);
    });
    return path;
  }();
  return directory;
}

void writeScratchFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check lets a failed flush show in the stream state as well.
  out.close();
  if (!out) fail("the scratch file could be written", __FILE__, __LINE__);
}

void useUTC() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace zulmo::fuzz
