/*
 * Tests DisabledToolsStore, which keeps the set of switched-off tool names in a JSON array file.
 * Loading ignores unusable files and items that are not strings. set(name, enabled) returns no
 * error when it succeeds, writes only when the set actually changes, and writes the names sorted
 * and compact. A change that cannot be written is returned as an error and does not take effect in
 * memory.
 */
#include "mcpkit/stores/disabled_tools_store.h"

#include <system_error>

#include <gtest/gtest.h>

#include "tests/mcpkit/stores/store_test_util.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using Names = std::set<std::string, std::less<>>;

TEST(DisabledToolsStore, LoadsNamesTolerantly) {
  struct Case {
    const char* label;
    std::optional<std::string> file;
    Names expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"empty file", "", {}},
      {"truncated", R"(["a")", {}},
      {"object", R"({"a": true})", {}},
      {"text", R"("a")", {}},
      {"duplicates collapse", R"(["b", "a", "b"])", {"a", "b"}},
      {"items that are not names", R"([1, "x", null, ["y"], {"z": 1}, true])", {"x"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.file) test::writeText(dir / "disabled-tools.json", *c.file);
    const DisabledToolsStore store(dir / "disabled-tools.json");
    EXPECT_EQ(store.snapshot(), c.expected) << c.label;
  }
}

TEST(DisabledToolsStore, EnablingANameThatWasNeverOffWritesNothing) {
  test::TempDir dir;
  DisabledToolsStore store(dir / "Zulmo" / "disabled-tools.json");
  // Enabling a name that was never disabled is no change, so not even the folder is created.
  EXPECT_FALSE(store.set("list_reminders", true));
  EXPECT_FALSE(std::filesystem::exists(dir / "Zulmo"));
  EXPECT_FALSE(store.contains("list_reminders"));
}

TEST(DisabledToolsStore, WritesTheSetSortedCompactAndOnlyOnChange) {
  test::TempDir dir;
  const auto url = dir / "Zulmo" / "disabled-tools.json";
  // The file starts with a duplicate, and the first write rewrites it deduplicated and sorted.
  test::writeText(url, R"(["b", "a", "b"])");
  DisabledToolsStore store(url);

  EXPECT_FALSE(store.set("c", false));
  EXPECT_EQ(test::readText(url), R"(["a","b","c"])");
  EXPECT_TRUE(store.contains("c"));

  // Unchanged: the file is not touched.
  test::writeText(url, "sentinel");
  EXPECT_FALSE(store.set("c", false));
  EXPECT_FALSE(store.set("never", true));
  EXPECT_EQ(test::readText(url), "sentinel");

  EXPECT_FALSE(store.set("a", true));
  EXPECT_EQ(test::readText(url), R"(["b","c"])");
  EXPECT_EQ(DisabledToolsStore(url).snapshot(), (Names{"b", "c"}));
  // Only the data file remains in the folder, so the write leaves no other file behind.
  EXPECT_EQ(test::namesIn(url.parent_path()), std::set<std::string>{"disabled-tools.json"});
}

// A tool the user turned off must not come back on at the next start: a change that cannot be
// written says so and does not take effect.
TEST(DisabledToolsStore, AChangeThatCannotBeWrittenIsRefused) {
  test::TempDir dir;
  test::writeText(dir / "file", "x");
  DisabledToolsStore store(dir / "file" / "Zulmo" / "disabled-tools.json");
  // The regular file in the path makes the write fail with not_a_directory.
  EXPECT_TRUE(store.set("lock_screen", false) == std::errc::not_a_directory);
  EXPECT_FALSE(store.contains("lock_screen"));
}

TEST(DisabledToolsStore, DefaultURLIsBesideTheAccessKey) {
  test::EnvGuard env;
  env.set("ZULMO_DATA_DIR", "/data/zulmo");
  EXPECT_EQ(DisabledToolsStore::defaultURL(), "/data/zulmo/disabled-tools.json");
}

}  // namespace
}  // namespace zulmo
