/*
 * Checks how appDataDirectory and appConfigDirectory choose a folder from the environment. Each
 * table row sets HOME, an override variable and an XDG variable, and both functions must follow
 * the same rules. In the expected text, {fallback} stands for the function's own folder under the
 * home folder. A separate test clears HOME and expects the home folder recorded for the current
 * account.
 */
#include "mcpkit/stores/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"

namespace zulmo {
namespace {

using std::nullopt;

struct PathCase {
  const char* label;
  std::optional<std::string> override;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string expected;
};

class AppPathsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(AppPathsTest, DataAndConfigFoldersFollowTheSameRules) {
  const auto& c = GetParam();
  const auto expectedFor = [&](const std::string& fallback) {
    std::string expected = c.expected;
    if (auto at = expected.find("{fallback}"); at != std::string::npos) {
      // 10 is the length of "{fallback}", so for the data folder "/home/u/{fallback}/Zulmo"
      // becomes "/home/u/.local/share/Zulmo".
      expected.replace(at, 10, fallback);
    }
    return std::filesystem::path(expected);
  };

  test::EnvGuard env;
  env.set("HOME", c.home);
  // Each row's override and xdg values go into both the data and the config variables, so one row
  // tests both functions.
  env.set("ZULMO_DATA_DIR", c.override);
  env.set("XDG_DATA_HOME", c.xdg);
  env.set("ZULMO_CONFIG_DIR", c.override);
  env.set("XDG_CONFIG_HOME", c.xdg);
  EXPECT_EQ(appDataDirectory(), expectedFor(".local/share")) << c.label;
  EXPECT_EQ(appConfigDirectory(), expectedFor(".config")) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppPathsTest,
    ::testing::Values(
        PathCase{"override wins", "/tmp/z", "/xdg", "/home/u", "/tmp/z"},
        PathCase{"xdg folder", nullopt, "/xdg", "/home/u", "/xdg/Zulmo"},
        PathCase{"empty override is unset", "", "/xdg", "/home/u", "/xdg/Zulmo"},
        PathCase{"relative xdg is ignored", nullopt, "rel/xdg", "/home/u",
                 "/home/u/{fallback}/Zulmo"},
        PathCase{"empty xdg is ignored", nullopt, "", "/home/u", "/home/u/{fallback}/Zulmo"},
        PathCase{"home fallback", nullopt, nullopt, "/home/u", "/home/u/{fallback}/Zulmo"}),
    [](const ::testing::TestParamInfo<PathCase>& param) {
      // Turns the label into the test's name. Each character that is not a letter or digit becomes
      // an underscore, so "override wins" becomes "override_wins".
      std::string name;
      for (const char* c = param.param.label; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(AppPaths, WithoutHomeTheAccountsHomeFolderIsUsed) {
  const passwd* entry = getpwuid(getuid());
  // Without a usable account entry there is no home folder to compare against, so the test is
  // skipped instead of failing.
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
    GTEST_SKIP() << "this account has no home folder";
  }
  test::EnvGuard env;
  env.set("HOME", nullopt);
  env.set("ZULMO_DATA_DIR", nullopt);
  env.set("XDG_DATA_HOME", nullopt);
  EXPECT_EQ(appDataDirectory(), std::filesystem::path(entry->pw_dir) / ".local/share/Zulmo");
}

}  // namespace
}  // namespace zulmo
