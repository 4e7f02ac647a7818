/*
 * Checks how AppSettings keys read values from a Settings file. It covers the defaults when a key
 * is unset, and how each key treats a stored value of the wrong kind or out of range, by passing
 * JSON values straight to read.
 */
#include "app/app_settings.h"

#include <gtest/gtest.h>

#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/settings.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using nlohmann::json;

TEST(AppSettings, UnsetKeysReadAsTheTabledDefaults) {
  test::TempDir dir;
  test::EnvGuard env;
  // The reminders root default is derived from the data folder, here /data/zulmo followed by
  // Reminders.
  env.set("ZULMO_DATA_DIR", "/data/zulmo");
  const Settings settings(dir / "settings.json");
  EXPECT_EQ(settings.get(AppSettings::serverPort), 4590);
  EXPECT_TRUE(settings.get(AppSettings::autoStartServer));
  EXPECT_TRUE(settings.get(AppSettings::notifyOnNewClient));
  EXPECT_TRUE(settings.get(AppSettings::meshAdvertise));
  EXPECT_FALSE(settings.get(AppSettings::didOnboard));
  EXPECT_TRUE(settings.get(AppSettings::showInMenuBar));
  EXPECT_FALSE(settings.get(MCPService::pausedKey));
  EXPECT_EQ(settings.get(RemindersProvider::defaultListKey), "");
  EXPECT_EQ(settings.get(VdirRemindersBackend::rootKey), "/data/zulmo/Reminders");
}

TEST(AppSettings, SwitchesThatDefaultOnCountAnyOtherKindAsOn) {
  const json notBools[] = {0, 1, "true", "false", nullptr, json::array(), json::object(), 0.5};
  for (const auto* key : {&AppSettings::autoStartServer, &AppSettings::notifyOnNewClient,
                          &AppSettings::meshAdvertise}) {
    // For these three keys only a stored false turns them off; numbers, strings, null, arrays and
    // objects all read as true.
    for (const auto& stored : notBools) EXPECT_TRUE(key->read(&stored)) << key->name();
    const json off = false;
    EXPECT_FALSE(key->read(&off)) << key->name();
  }
  // The other switches take only a bool.
  for (const auto& stored : notBools) {
    // For these keys a non-bool value reads as the key's default: false, true and false.
    EXPECT_FALSE(AppSettings::didOnboard.read(&stored));
    EXPECT_TRUE(AppSettings::showInMenuBar.read(&stored));
    EXPECT_FALSE(MCPService::pausedKey.read(&stored));
  }
}

TEST(AppSettings, ServerPortIsAnIntegerInRangeOrTheDefault) {
  struct Case {
    json stored;
    std::int64_t expected;
  };
  // Only JSON integers from 1 to 65535 are kept. Zero, negatives, values above 65535, numeric
  // strings, floats even when whole, bools, null, arrays and a value past the int64 range all give
  // the default, 4590.
  const Case cases[] = {
      {8080, 8080},
      {1, 1},
      {65535, 65535},
      {0, 4590},
      {-5, 4590},
      {70000, 4590},
      {"4590", 4590},
      {"8080", 4590},
      {8080.0, 4590},
      {8080.5, 4590},
      {true, 4590},
      {nullptr, 4590},
      {json::array({8080}), 4590},
      {18446744073709551615ull, 4590},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppSettings::serverPort.read(&c.stored), c.expected) << c.stored.dump();
  }
}

}  // namespace
}  // namespace zulmo
