// "settings.json" as Settings loads it, and every typed reader over what it loaded.
//
// Invariants: the typed readers keep to their ranges (a port in 1...65535, a non-empty reminders
// path); after one setter the rewritten file loads back to the same values.

#include <cstddef>
#include <cstdint>

#include "app/settings.h"
#include "fuzz/fuzz_support.h"
#include "mcpkit/core/json_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const auto path = fuzz::scratchDirectory() / "settings.json";
  const auto text = fuzz::asText(data, size);
  fuzz::writeScratchFile(path, text);

  Settings settings(path);
  const int port = settings.serverPort();
  ZULMO_FUZZ_CHECK(port >= 1 && port <= 65535);
  ZULMO_FUZZ_CHECK(!settings.remindersPath().empty());
  (void)settings.autoStartServer();
  (void)settings.notifyOnNewClient();
  (void)settings.meshAdvertise();
  (void)settings.isPaused();
  (void)settings.didOnboard();
  (void)settings.showInMenuBar();
  (void)settings.awakeDefaultMinutes();
  (void)settings.remindersDefaultList();
  (void)settings.notesDefaultFolder();
  (void)settings.systemAllowShutdown();

  // What was loaded, read the way Settings reads it.
  auto loaded = parseJSON(text);
  if (!loaded || !loaded->is_object()) loaded = nlohmann::json::object();
  ZULMO_FUZZ_CHECK(settings.setDidOnboard(true) == std::error_code());
  (*loaded)[std::string(Settings::didOnboardKey)] = true;

  const Settings reloaded(path);
  for (const auto& [key, value] : loaded->items()) {
    const auto stored = reloaded.value(key);
    ZULMO_FUZZ_CHECK(stored && *stored == value);
    ZULMO_FUZZ_CHECK(settings.value(key) == stored);
  }
  ZULMO_FUZZ_CHECK(reloaded.didOnboard());
  return 0;
}
