/*
 * Tests Settings, a store kept in one JSON file. Each typed reader falls back to its default when
 * the key is missing or holds another JSON kind. Each setter writes the whole file and returns an
 * error code, which is empty on success. A Settings object reads its file once when constructed
 * and then answers from memory. Most tests write the file first through settingsWith and then
 * construct over it.
 */
#include "app/settings.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using nlohmann::json;

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits; a failed stat gives 0,
// so a missing folder never matches 0700.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<unsigned>(info.st_mode & 07777);
}

// A settings file holding `content`, read by a fresh Settings.
Settings settingsWith(const test::TempDir& dir, const std::string& content) {
  test::writeText(dir / "settings.json", content);
  // The file is written before construction, so the new object loads it; calls sharing one dir
  // overwrite the previous file.
  return Settings(dir / "settings.json");
}

TEST(Settings, UnsetKeysReadAsTheirDefaults) {
  test::TempDir dir;
  const Settings settings(dir / "settings.json");
  EXPECT_EQ(settings.serverPort(), 4590);
  EXPECT_TRUE(settings.autoStartServer());
  EXPECT_TRUE(settings.notifyOnNewClient());
  EXPECT_TRUE(settings.meshAdvertise());
  EXPECT_FALSE(settings.isPaused());
  EXPECT_FALSE(settings.didOnboard());
  EXPECT_TRUE(settings.showInMenuBar());
  EXPECT_EQ(settings.awakeDefaultMinutes(), 60);
  EXPECT_EQ(settings.remindersDefaultList(), "");
  EXPECT_EQ(settings.notesDefaultFolder(), "");
  EXPECT_FALSE(settings.systemAllowShutdown());
  EXPECT_EQ(settings.value("serverPort"), std::nullopt);
  // Reading defaults never creates the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(Settings, StoredValuesOfTheWrongKindReadAsTheDefault) {
  struct Reader {
    std::string_view key;
    // A pointer to a const member function converts to this std::function, which is called with a
    // Settings reference.
    std::function<bool(const Settings&)> read;
    bool fallback;
  };
  const Reader readers[] = {
      {Settings::autoStartServerKey, &Settings::autoStartServer, true},
      {Settings::notifyOnNewClientKey, &Settings::notifyOnNewClient, true},
      {Settings::meshAdvertiseKey, &Settings::meshAdvertise, true},
      {Settings::showInMenuBarKey, &Settings::showInMenuBar, true},
      {Settings::pausedKey, &Settings::isPaused, false},
      {Settings::didOnboardKey, &Settings::didOnboard, false},
      {Settings::systemAllowShutdownKey, &Settings::systemAllowShutdown, false},
  };
  // Numbers 0 and 1 and the strings "true" and "false" are here too: a bool reader must not coerce
  // them.
  const json notBools[] = {0, 1, "true", "false", nullptr, json::array(), json::object(), 0.5};
  test::TempDir dir;
  for (const auto& reader : readers) {
    for (const auto& stored : notBools) {
      // Each file holds only the key under test.
      const auto settings = settingsWith(dir, json{{reader.key, stored}}.dump());
      EXPECT_EQ(reader.read(settings), reader.fallback) << reader.key << " = " << stored.dump();
    }
    for (const bool stored : {true, false}) {
      const auto settings = settingsWith(dir, json{{reader.key, stored}}.dump());
      EXPECT_EQ(reader.read(settings), stored) << reader.key << " = " << stored;
    }
  }
}

TEST(Settings, ServerPortIsAnIntegerInRangeOrTheDefault) {
  struct Case {
    json stored;
    int expected;
  };
  // Only JSON integers from 1 to 65535 are kept. 8080.0 falls back even though it is whole, and
  // 18446744073709551615, the largest unsigned 64-bit value, must not wrap to -1 or be truncated
  // into range.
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
  test::TempDir dir;
  for (const auto& c : cases) {
    const auto settings = settingsWith(dir, json{{"serverPort", c.stored}}.dump());
    EXPECT_EQ(settings.serverPort(), c.expected) << c.stored.dump();
  }
}

TEST(Settings, TextAndIntegerReadersTakeOnlyTheirKind) {
  test::TempDir dir;
  const auto settings = settingsWith(
      dir,
      R"({"remindersDefaultList": 5, "notesDefaultFolder": "Work", "awakeDefaultMinutes": "90"})");
  EXPECT_EQ(settings.remindersDefaultList(), "");
  EXPECT_EQ(settings.notesDefaultFolder(), "Work");
  EXPECT_EQ(settings.awakeDefaultMinutes(), 60);

  // Out-of-range minutes are kept as stored: the keep-awake tools apply their own range.
  EXPECT_EQ(settingsWith(dir, R"({"awakeDefaultMinutes": 5000})").awakeDefaultMinutes(), 5000);
}

TEST(Settings, RemindersPathDefaultsToTheAppFolder) {
  test::TempDir dir;
  test::EnvGuard env;
  env.set("ZULMO_DATA_DIR", "/data/zulmo");
  EXPECT_EQ(settingsWith(dir, "{}").remindersPath(), "/data/zulmo/Reminders");
  // An empty string counts as unset, giving ZULMO_DATA_DIR plus "/Reminders".
  EXPECT_EQ(settingsWith(dir, R"({"remindersPath": ""})").remindersPath(), "/data/zulmo/Reminders");
  EXPECT_EQ(settingsWith(dir, R"({"remindersPath": "/home/u/cal"})").remindersPath(),
            "/home/u/cal");
}

TEST(Settings, SettersPersistAcrossAReloadInAReadableFile) {
  test::TempDir dir;
  const auto url = dir / "config" / "Zulmo" / "settings.json";
  {
    Settings settings(url);
    // A false error code means the write succeeded; each setter saves on its own.
    EXPECT_FALSE(settings.setServerPort(8123));
    EXPECT_FALSE(settings.setPaused(true));
    EXPECT_FALSE(settings.setAutoStartServer(false));
    EXPECT_FALSE(settings.setRemindersDefaultList("Inbox"));
    // setValue accepts any key and any JSON value, not only the known settings.
    EXPECT_FALSE(settings.setValue("custom", json{{"b", 1}, {"a", "x/y"}}));
  }
  // Missing parent folders are created with mode 0700.
  EXPECT_EQ(modeOf(url.parent_path()), 0700u);
  // The file is indented by two spaces, with keys sorted, a trailing newline, and "/" left
  // unescaped.
  EXPECT_EQ(test::readText(url), R"({
  "autoStartServer": false,
  "custom": {
    "a": "x/y",
    "b": 1
  },
  "remindersDefaultList": "Inbox",
  "serverPort": 8123,
  "zulmoPaused": true
}
)");
  Settings reloaded(url);
  EXPECT_EQ(reloaded.serverPort(), 8123);
  EXPECT_TRUE(reloaded.isPaused());
  EXPECT_FALSE(reloaded.autoStartServer());
  EXPECT_EQ(reloaded.remindersDefaultList(), "Inbox");

  // remove saves too, so a fresh Settings sees the key as unset.
  EXPECT_FALSE(reloaded.remove(Settings::pausedKey));
  EXPECT_FALSE(Settings(url).isPaused());
}

TEST(Settings, TheInMemoryCopyIsTheTruth) {
  test::TempDir dir;
  Settings settings(dir / "settings.json");
  settings.setDidOnboard(true);
  // Changing the file behind the object does not make it reread.
  test::writeText(dir / "settings.json", R"({"didOnboard": false, "serverPort": 9000})");
  EXPECT_TRUE(settings.didOnboard());
  EXPECT_EQ(settings.serverPort(), 4590);
}

TEST(Settings, AMalformedFileLoadsEmptyAndStaysUntilASetterRuns) {
  // An unterminated object, an array, a bare string, an empty file and an invalid UTF-8 byte all
  // load as empty settings.
  const char* files[] = {"{\"serverPort\": 8080", "[1, 2]", "\"text\"", "", "\xff"};
  for (const char* file : files) {
    test::TempDir dir;
    Settings settings = settingsWith(dir, file);
    EXPECT_EQ(settings.serverPort(), 4590) << file;
    // Removing a key that is absent succeeds without rewriting, so the malformed text survives.
    EXPECT_FALSE(settings.remove("serverPort"));
    EXPECT_EQ(test::readText(dir / "settings.json"), file);

    EXPECT_FALSE(settings.setShowInMenuBar(false));
    // The first setter replaces the whole file with only the new key.
    EXPECT_EQ(test::readText(dir / "settings.json"), "{\n  \"showInMenuBar\": false\n}\n");
  }
}

TEST(Settings, AFailedWriteIsReportedAndTheValueStaysInForce) {
  // A regular file in the path stops even root, unlike permission bits.
  test::TempDir dir;
  test::writeText(dir / "file", "x");
  Settings settings(dir / "file" / "Zulmo" / "settings.json");
  EXPECT_EQ(settings.setServerPort(9000), std::errc::not_a_directory);
  EXPECT_EQ(settings.serverPort(), 9000);
}

TEST(Settings, DefaultURLIsInTheConfigFolder) {
  test::EnvGuard env;
  env.set("ZULMO_CONFIG_DIR", "/config/zulmo");
  // The default path is settings.json inside ZULMO_CONFIG_DIR.
  EXPECT_EQ(Settings::defaultURL(), "/config/zulmo/settings.json");
}

}  // namespace
}  // namespace zulmo
