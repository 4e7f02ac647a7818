// "settings.json" as Settings loads it, and every typed reader over what it loaded.
//
// Invariants: the typed readers keep to their ranges (a port in 1...65535, a non-empty reminders
// path); after one setter the rewritten file loads back to the same values.

#include <cstddef>
#include <cstdint>

#include "app/app_settings.h"
#include "fuzz/fuzz_support.h"
#include "mcpkit/core/json_parse.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const auto path = fuzz::scratchDirectory() / "settings.json";
  const auto text = fuzz::asText(data, size);
  fuzz::writeScratchFile(path, text);

  Settings settings(path);
  const auto port = settings.get(AppSettings::serverPort);
  ZULMO_FUZZ_CHECK(port >= 1 && port <= 65535);
  ZULMO_FUZZ_CHECK(!settings.get(VdirRemindersBackend::rootKey).empty());
  (void)settings.get(AppSettings::autoStartServer);
  (void)settings.get(AppSettings::notifyOnNewClient);
  (void)settings.get(AppSettings::meshAdvertise);
  (void)settings.get(MCPService::pausedKey);
  (void)settings.get(AppSettings::didOnboard);
  (void)settings.get(AppSettings::showInMenuBar);
  (void)settings.get(RemindersProvider::defaultListKey);

  // What was loaded, read the way Settings reads it.
  auto loaded = parseJSON(text);
  if (!loaded || !loaded->is_object()) loaded = nlohmann::json::object();
  ZULMO_FUZZ_CHECK(settings.set(AppSettings::didOnboard, true) == std::error_code());
  (*loaded)[std::string(AppSettings::didOnboard.name())] = true;

  const Settings reloaded(path);
  for (const auto& [key, value] : loaded->items()) {
    const auto stored = reloaded.value(key);
    ZULMO_FUZZ_CHECK(stored && *stored == value);
    ZULMO_FUZZ_CHECK(settings.value(key) == stored);
  }
  ZULMO_FUZZ_CHECK(reloaded.get(AppSettings::didOnboard));
  return 0;
}
