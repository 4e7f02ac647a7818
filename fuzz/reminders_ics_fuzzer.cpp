// One reminder file (.ics) as the vdir backend reads it (readReminderItems), then through the
// backend on a real vdir: listing, then completing, reopening and removing the first reminder,
// which makes libical write the file again.
//
// Invariants: the backend lists exactly what readReminderItems reads from the file; after
// complete() and uncomplete() the rewritten file still holds that reminder, completed and then
// open again; after remove() it is gone from the file (or the file is gone). A file that did not
// parse whole is refused and left exactly as it was.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/platform/atomic_file.h"

namespace zulmo {
namespace {

constexpr TimePoint kNow{std::chrono::seconds{1767601800}};

const std::filesystem::path& listFolder() {
  static const auto folder = [] {
    auto path = fuzz::scratchDirectory() / "Reminders" / "work";
    std::filesystem::create_directories(path);
    fuzz::writeScratchFile(path / "displayname", "Work\n");
    return path;
  }();
  return folder;
}

std::optional<bool> completedState(const std::filesystem::path& file, const std::string& id) {
  const auto bytes = readFile(file);
  if (!bytes) return std::nullopt;
  for (const auto& item : readReminderItems(*bytes, "Work")) {
    if (item.id == id) return item.isCompleted;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace zulmo

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zulmo::fuzz::useUTC();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const std::string text(fuzz::asText(data, size));
  const auto items = readReminderItems(text, "Work");

  const auto file = listFolder() / "fuzz.ics";
  // Completing a repeating reminder writes its next occurrence to a file of its own.
  for (const auto& entry : std::filesystem::directory_iterator(listFolder())) {
    if (entry.path().extension() == ".ics") std::filesystem::remove(entry.path());
  }
  fuzz::writeScratchFile(file, text);
  VdirRemindersBackend backend(listFolder().parent_path(), [] { return kNow; });
  ZULMO_FUZZ_CHECK(backend.reminders(std::nullopt, std::nullopt) == items);
  if (items.empty()) return 0;

  const std::string& id = items.front().id;
  try {
    ZULMO_FUZZ_CHECK(backend.complete(id).isCompleted);
  } catch (const RemindersError& error) {
    // A file libical did not read whole (NULs, a cut-off calendar) is refused, byte for byte kept.
    ZULMO_FUZZ_CHECK(error.kind() == RemindersError::Kind::fileNotWhole);
    ZULMO_FUZZ_CHECK(readFile(file) == std::optional<std::string>(text));
    return 0;
  }
  ZULMO_FUZZ_CHECK(completedState(file, id) == std::optional<bool>(true));
  ZULMO_FUZZ_CHECK(!backend.uncomplete(id).isCompleted);
  ZULMO_FUZZ_CHECK(completedState(file, id) == std::optional<bool>(false));
  backend.remove(id);
  ZULMO_FUZZ_CHECK(!completedState(file, id).has_value());
  return 0;
}
