/*
 * Checks TokenStore against real files in a fresh temporary folder. current() gives the trimmed
 * key or none. regenerate() writes a new 64-digit lowercase hex key plus a line feed into a 0600
 * file, inside a 0700 folder it makes. loadOrCreate() keeps a key or makes one. A folder that
 * cannot be made surfaces as std::system_error.
 */
#include "mcpkit/stores/token_store.h"

#include <set>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/mcpkit/stores/store_test_util.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using test::modeOf;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(TokenStore, CurrentTrimsTheFileAndTreatsBlankOrUnreadableAsNone) {
  struct Case {
    const char* label;
    std::optional<std::string> file;  // nothing: no file
    std::optional<std::string> expected;
  };
  const std::string key = kKey;
  const Case cases[] = {
      {"key and line feed", key + "\n", key},
      {"trailing spaces and line breaks", key + "  \t\r\n\n", key},
      {"leading white space", "\n \t" + key, key},
      {"no line feed", key, key},
      {"white space only", " \t\r\n ", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not UTF-8", "\xff\xfe" + key, std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so one case's file never reaches the next.
    test::TempDir dir;
    if (c.file) test::writeText(dir / "token", *c.file);
    EXPECT_EQ(TokenStore(dir / "token").current(), c.expected) << c.label;
  }
}

TEST(TokenStore, RegenerateWritesAFreshHexKeyPrivately) {
  test::TempDir dir;
  // Under umask 022 a plain create gives 0644 files and 0755 folders, so the mode checks below
  // show the store sets the modes itself.
  test::UmaskGuard umask(022);
  const TokenStore store(dir / "app" / "Zulmo" / "token");

  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    const auto key = store.regenerate();
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(test::readText(store.url()), key + "\n");
    EXPECT_EQ(store.current(), key);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(modeOf(store.url()), 0600u);
  EXPECT_EQ(modeOf(store.url().parent_path()), 0700u);
  // Only "token" in the folder means no temporary file is left beside it.
  EXPECT_EQ(test::namesIn(store.url().parent_path()), std::set<std::string>{"token"});
}

TEST(TokenStore, RegenerateTightensAnExistingFile) {
  test::TempDir dir;
  test::writeText(dir / "token", "old\n");
  // perms::all is 0777, so the 0600 check shows an existing file is narrowed too, not only a new
  // one.
  std::filesystem::permissions(dir / "token", std::filesystem::perms::all);
  const TokenStore store(dir / "token");
  const auto key = store.regenerate();
  EXPECT_NE(key, "old");
  EXPECT_EQ(modeOf(store.url()), 0600u);
}

TEST(TokenStore, LoadOrCreateKeepsAKeyAndMakesOneWhenThereIsNone) {
  test::TempDir dir;
  const TokenStore store(dir / "token");
  test::writeText(store.url(), "  " + std::string(kKey) + "\n");
  EXPECT_EQ(store.loadOrCreate(), kKey);

  // A lone line feed reads as no key, so a new one is made; the next call returning the same key
  // shows it was saved.
  test::writeText(store.url(), "\n");
  const auto created = store.loadOrCreate();
  EXPECT_EQ(created.size(), 64u);
  EXPECT_EQ(store.loadOrCreate(), created);
}

TEST(TokenStore, RegenerateReportsAFolderThatCannotBeMade) {
  // A regular file in the path stops even root, unlike permission bits.
  test::TempDir dir;
  test::writeText(dir / "file", "x");
  const TokenStore store(dir / "file" / "Zulmo" / "token");
  try {
    store.regenerate();
    FAIL() << "regenerate succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
  }
  // This throws too, since with no key it must create one in the same folder that cannot be made.
  EXPECT_THROW(store.loadOrCreate(), std::system_error);
}

TEST(TokenStore, DefaultURLIsTheTokenFileInTheAppFolder) {
  test::EnvGuard env;
  env.set("ZULMO_DATA_DIR", "/data/zulmo");
  EXPECT_EQ(TokenStore::defaultURL(), "/data/zulmo/token");
}

}  // namespace
}  // namespace zulmo
