/*
 * Tests Settings, a JSON file of keyed values read through typed SettingKey objects. Each key has
 * a fallback and may have its own reader. Reads accept only a value of the key's own kind, and
 * path values expand the home folder. Setters write a pretty-printed file in a private folder and
 * return an error when they fail. Reads and writes also pick up edits made by others, and
 * observers hear of every stored entry that changed. The tests also cover concurrent use,
 * malformed files, failed writes, and setters that refuse values their key would not read.
 */
#include "mcpkit/stores/settings.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using nlohmann::json;

const SettingKey<bool> kFlag{"flag", false};
// boolOrTrue reads only a stored false as false; every other stored value reads as true.
const SettingKey<bool> kOnByDefault{"onByDefault", true, boolOrTrue};
const SettingKey<std::int64_t> kNumber{"number", std::int64_t{60}};
const SettingKey<std::string> kText{"text", ""};
// The fallback is a function, so the path is worked out when it is read.
const SettingKey<std::filesystem::path> kFolder{
    "folder",
    SettingKey<std::filesystem::path>::Fallback([] { return std::filesystem::path("/fallback"); })};

// Masks st_mode to the permission and special bits and returns 0 when stat fails, so a missing
// path never matches an expected mode.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<unsigned>(info.st_mode & 07777);
}

// A settings file holding `content`, read by a fresh Settings.
Settings settingsWith(const test::TempDir& dir, const std::string& content) {
  // The key name settingsWith writes is "settings.json" in the given folder, and the new Settings
  // reads whatever content was placed there.
  test::writeText(dir / "settings.json", content);
  return Settings(dir / "settings.json");
}

TEST(Settings, UnsetKeysReadAsTheirFallbacks) {
  test::TempDir dir;
  const Settings settings(dir / "settings.json");
  EXPECT_FALSE(settings.get(kFlag));
  EXPECT_TRUE(settings.get(kOnByDefault));
  EXPECT_EQ(settings.get(kNumber), 60);
  EXPECT_EQ(settings.get(kText), "");
  EXPECT_EQ(settings.get(kFolder), "/fallback");
  EXPECT_EQ(settings.value("number"), std::nullopt);
  // Reading unset keys never creates the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(Settings, EachKeyReadsOnlyItsOwnKind) {
  struct Case {
    json stored;
    bool flag;
    bool onByDefault;
    std::int64_t number;
    std::string text;
  };
  // Each row stores one JSON value under all four keys. 90.0 and 0.5 are floating point, so the
  // integer key falls back to 60. Strings count only as text and 0 is not a bool. The largest
  // unsigned 64-bit value does not fit std::int64_t, so it falls back too.
  const Case cases[] = {
      {true, true, true, 60, ""},
      {false, false, false, 60, ""},
      {0, false, true, 0, ""},
      {90, false, true, 90, ""},
      {-5, false, true, -5, ""},
      {90.0, false, true, 60, ""},
      {0.5, false, true, 60, ""},
      {"90", false, true, 60, "90"},
      {"true", false, true, 60, "true"},
      {nullptr, false, true, 60, ""},
      {json::array({1}), false, true, 60, ""},
      {json::object(), false, true, 60, ""},
      {18446744073709551615ull, false, true, 60, ""},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const auto settings = settingsWith(
        dir,
        json{
            {"flag", c.stored}, {"onByDefault", c.stored}, {"number", c.stored}, {"text", c.stored}}
            .dump());
    EXPECT_EQ(settings.get(kFlag), c.flag) << c.stored.dump();
    EXPECT_EQ(settings.get(kOnByDefault), c.onByDefault) << c.stored.dump();
    EXPECT_EQ(settings.get(kNumber), c.number) << c.stored.dump();
    EXPECT_EQ(settings.get(kText), c.text) << c.stored.dump();
  }
}

TEST(Settings, PathsExpandTheHomeFolderAndRefuseRelativeOnes) {
  test::TempDir dir;
  test::EnvGuard env;
  env.set("HOME", "/home/u");
  struct Case {
    const char* stored;
    const char* read;
  };
  // An empty path gives the fallback. "~" and "~/..." expand to HOME, while "~other/x" and the
  // relative "cal" are read back as stored.
  const Case cases[] = {
      {"", "/fallback"},        {"~", "/home/u"},         {"~/cal", "/home/u/cal"},
      {"/srv/cal", "/srv/cal"}, {"~other/x", "~other/x"}, {"cal", "cal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsWith(dir, json{{"folder", c.stored}}.dump()).get(kFolder), c.read)
        << c.stored;
  }

  Settings settings(dir / "settings.json");
  // The setter refuses a relative path, but a relative path already in the file is still read.
  EXPECT_EQ(settings.set(kFolder, "relative/cal"), std::errc::invalid_argument);
  EXPECT_EQ(settings.get(kFolder), "cal");  // unchanged
  EXPECT_FALSE(settings.set(kFolder, "~/Tasks"));
  EXPECT_EQ(settings.get(kFolder), "/home/u/Tasks");
  // value() returns the raw stored text, before expansion.
  EXPECT_EQ(settings.value("folder"), json("~/Tasks"));  // stored as typed
}

TEST(Settings, SettersPersistAcrossAReloadInAReadableFile) {
  test::TempDir dir;
  const auto url = dir / "config" / "Zulmo" / "settings.json";
  {
    Settings settings(url);
    EXPECT_FALSE(settings.set(kNumber, std::int64_t{8123}));
    EXPECT_FALSE(settings.set(kFlag, true));
    EXPECT_FALSE(settings.set(kText, std::string("Inbox")));
    EXPECT_FALSE(settings.setValue("custom", json{{"b", 1}, {"a", "x/y"}}));
  }
  // The missing folders are created, and the settings folder gets owner-only access.
  EXPECT_EQ(modeOf(url.parent_path()), 0700u);
  // Two-space indent, keys in sorted order, a trailing newline, and the slash in "x/y" left
  // unescaped.
  EXPECT_EQ(test::readText(url), R"({
  "custom": {
    "a": "x/y",
    "b": 1
  },
  "flag": true,
  "number": 8123,
  "text": "Inbox"
}
)");
  Settings reloaded(url);
  EXPECT_EQ(reloaded.get(kNumber), 8123);
  EXPECT_TRUE(reloaded.get(kFlag));
  EXPECT_EQ(reloaded.get(kText), "Inbox");

  EXPECT_FALSE(reloaded.remove("flag"));
  EXPECT_FALSE(Settings(url).get(kFlag));
}

// An edit by hand (or by another program) while the app runs takes effect on the next read, and
// the observers of the keys it changed hear of it.
TEST(Settings, AChangedFileIsReadAgainAndAnnounced) {
  test::TempDir dir;
  Settings settings(dir / "settings.json");
  EXPECT_FALSE(settings.set(kFlag, true));
  int flagChanges = 0;
  int numberChanges = 0;
  auto flagWatch = settings.observe("flag", [&] { ++flagChanges; });
  auto numberWatch = settings.observe("number", [&] { ++numberChanges; });

  test::writeText(dir / "settings.json", R"({"flag": false, "number": 9000})");
  // The next read notices the file has changed, loads it again, and tells each observer whose key
  // changed once.
  EXPECT_FALSE(settings.get(kFlag));
  EXPECT_EQ(settings.get(kNumber), 9000);
  EXPECT_EQ(flagChanges, 1);
  EXPECT_EQ(numberChanges, 1);

  std::filesystem::remove(dir / "settings.json");
  // Removing the file makes every key unset. Observers count changes to the stored entry, so the
  // flag's stored false going away counts even though the flag still reads false.
  EXPECT_EQ(settings.get(kNumber), 60);
  EXPECT_EQ(numberChanges, 2);

  // Setting the value already stored writes nothing and announces nothing.
  EXPECT_FALSE(settings.set(kNumber, std::int64_t{5}));
  // 60 to 5 is a real change, so this is the third notice.
  EXPECT_EQ(numberChanges, 3);
  std::filesystem::remove(dir / "settings.json");
  EXPECT_EQ(numberChanges, 3);  // not noticed until a read or a write
  EXPECT_FALSE(settings.set(kNumber, std::int64_t{5}));
  EXPECT_EQ(numberChanges, 4);  // the removal and the value written back, announced once
  EXPECT_FALSE(settings.set(kNumber, std::int64_t{5}));
  EXPECT_EQ(numberChanges, 4);

  // Resetting the handle that observe returned stops that observer.
  numberWatch.reset();
  EXPECT_FALSE(settings.set(kNumber, std::int64_t{6}));
  EXPECT_EQ(numberChanges, 4);
  EXPECT_EQ(flagChanges, 2);  // the file's removal took the flag too
  EXPECT_FALSE(settings.set(kFlag, true));
  EXPECT_EQ(flagChanges, 3);
}

TEST(Settings, ReadersAndWritersOnManyThreadsSeeWholeValues) {
  test::TempDir dir;
  Settings settings(dir / "settings.json");
  std::atomic<int> heard{0};
  auto watch = settings.observe("number", [&] { heard.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(settings.set(kNumber, std::int64_t{t * 1000 + i}));
        // Every value written is at least 0, so a negative or garbled read would fail here.
        EXPECT_GE(settings.get(kNumber), 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GE(heard.load(), 1);
  // The file on disk and the store's memory agree on the last value written.
  EXPECT_EQ(Settings(dir / "settings.json").get(kNumber), settings.get(kNumber));
}

TEST(Settings, AMalformedFileReadsEmptyAndStaysUntilASetterRuns) {
  // A truncated object, an array, a bare string, an empty file and a single stray byte.
  const char* files[] = {"{\"number\": 8080", "[1, 2]", "\"text\"", "", "\xff"};
  for (const char* file : files) {
    test::TempDir dir;
    Settings settings = settingsWith(dir, file);
    EXPECT_EQ(settings.get(kNumber), 60) << file;
    // There is nothing to remove from an empty reading, so the malformed file is left untouched.
    EXPECT_FALSE(settings.remove("number"));
    EXPECT_EQ(test::readText(dir / "settings.json"), file);

    EXPECT_FALSE(settings.set(kOnByDefault, false));
    // The first setter replaces the malformed file with only the new key.
    EXPECT_EQ(test::readText(dir / "settings.json"), "{\n  \"onByDefault\": false\n}\n");
  }
}

TEST(Settings, AFailedWriteIsReportedAndTheValueStaysInForce) {
  // A regular file in the path stops even root, unlike permission bits.
  test::TempDir dir;
  test::writeText(dir / "file", "x");
  Settings settings(dir / "file" / "Zulmo" / "settings.json");
  // The write fails, yet the value stays in force in memory, unlike DisabledToolsStore, which
  // refuses such a change.
  EXPECT_EQ(settings.set(kNumber, std::int64_t{9000}), std::errc::not_a_directory);
  EXPECT_EQ(settings.get(kNumber), 9000);
}

TEST(Settings, DefaultURLIsInTheConfigFolder) {
  test::EnvGuard env;
  env.set("ZULMO_CONFIG_DIR", "/config/zulmo");
  EXPECT_EQ(Settings::defaultURL(), "/config/zulmo/settings.json");
}

TEST(SettingsTest, SetterRefusesWhatTheKeyWouldNotRead) {
  test::TempDir dir;
  const SettingKey<std::int64_t> port{
      "port", std::int64_t{4590}, [](const nlohmann::json& stored) -> std::optional<std::int64_t> {
        // Takes the integer through the default kind check, then keeps only 1 to 65535. set checks
        // the new value with this same reader, so 70000 is refused with invalid_argument.
        auto value = SettingKey<std::int64_t>::byKind(stored);
        if (!value || *value <= 0 || *value > 65535) return std::nullopt;
        return value;
      }};
  Settings settings(dir / "settings.json");
  EXPECT_FALSE(settings.set(port, std::int64_t{8080}));
  EXPECT_EQ(settings.set(port, std::int64_t{70000}), std::errc::invalid_argument);
  EXPECT_EQ(settings.get(port), 8080);  // unchanged
  // The stored value is still the accepted 8080.
  EXPECT_EQ(settings.value("port"), json(8080));
}

}  // namespace
}  // namespace zulmo
