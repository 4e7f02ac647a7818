/*
 * Tests LoginItem as it writes and removes an autostart desktop entry, reads whether an entry has
 * been switched off, quotes Exec arguments and counts a service as enabled through wants links,
 * and tests how claudeDesktopInstalled searches entry folders and program folders. Every path is
 * built inside a TempDir and handed to the code under test, so the session's real autostart and
 * unit folders are never touched.
 */
#include "app/login_item.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/claude_desktop_presence.h"
#include "mcpkit/platform/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

TEST(LoginItem, EnableWritesTheEntryAndDisableRemovesIt) {
  test::TempDir folder;
  // The entry's parent folders do not exist yet, so enable has to create them.
  const LoginItem item(folder / "config" / "autostart" / "zulmo.desktop", {"/opt/Zulmo App/zulmo"});
  EXPECT_FALSE(item.isEnabled());
  EXPECT_EQ(item.disable(), std::nullopt);  // nothing there is no failure
  EXPECT_EQ(item.enable(), std::nullopt);
  EXPECT_TRUE(item.isEnabled());
  const auto text = readFile(item.entry());
  ASSERT_TRUE(text);
  // A path containing a space is written quoted in the Exec line.
  EXPECT_NE(text->find("Exec=\"/opt/Zulmo App/zulmo\"\n"), std::string::npos);
  EXPECT_NE(text->find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text->find("Icon=zulmo\n"), std::string::npos);
  EXPECT_EQ(item.disable(), std::nullopt);
  EXPECT_FALSE(item.isEnabled());
}

TEST(LoginItem, AnEntryTurnedOffByTheDesktopIsNotEnabled) {
  test::TempDir folder;
  const LoginItem item(folder / "zulmo.desktop", {"zulmo"});
  // Hidden=true or X-GNOME-Autostart-enabled=false inside [Desktop Entry] turns the entry off;
  // spaces around "=" are accepted.
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=zulmo\n", true},
      {"[Desktop Entry]\nExec=zulmo\nHidden=true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled = true\n", true},
      // Keys of other groups do not count.
      {"[Desktop Entry]\nExec=zulmo\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    // trunc rewrites the file for each case, so no key from an earlier case is left over.
    std::ofstream(folder / "zulmo.desktop", std::ios::trunc) << c.text;
    EXPECT_EQ(item.isEnabled(), c.enabled) << c.text;
  }
}

TEST(LoginItem, AnUnwritableFolderGivesAReason) {
  test::TempDir folder;
  // A plain file named autostart stands where the folder must go, so creating the folder fails and
  // enable returns a message starting with the fixed phrase.
  std::ofstream(folder / "autostart") << "a file, not a folder";
  const LoginItem item(folder / "autostart" / "zulmo.desktop", {"zulmo"});
  const auto failure = item.enable();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("Zulmo could not add itself to the apps that open at login: ", 0), 0u);
  EXPECT_FALSE(item.isEnabled());
}

TEST(LoginItem, ExecArgumentsAreQuotedAsDesktopEntriesRead) {
  const struct {
    const char* argument;
    const char* written;
  } cases[] = {
      {"/usr/bin/zulmo", "/usr/bin/zulmo"},
      {"/opt/my app/zulmo", "\"/opt/my app/zulmo\""},
      {"/opt/a$b", "\"/opt/a\\$b\""},
      {"/opt/50%", "/opt/50%%"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginItem::execArgument(c.argument), c.written);
  // The file's own escapes come on top: a backslash inside quotes is written as four.
  const auto text = LoginItem::entryText({"/opt/a\\b c"});
  EXPECT_NE(text.find("Exec=\"/opt/a\\\\\\\\b c\"\n"), std::string::npos) << text;
  // A line end cannot end the value early.
  EXPECT_NE(LoginItem::entryText({"/opt/a\nHidden=true"}).find("Exec=\"/opt/a\\nHidden=true\"\n"),
            std::string::npos);
}

TEST(ClaudeDesktopPresence, AnEntryOrAProgram) {
  test::TempDir folder;
  std::filesystem::create_directories(folder / "apps");
  std::filesystem::create_directories(folder / "bin");
  // A script without the execute bit does not count, the same script after owner_all does, and an
  // entry in the apps folder is enough even with no program folders given.
  EXPECT_FALSE(claudeDesktopInstalled({folder / "apps"}, {folder / "bin"}));
  std::ofstream(folder / "bin" / "claude-desktop") << "#!/bin/sh\n";
  // Not executable: not a program.
  EXPECT_FALSE(claudeDesktopInstalled({folder / "apps"}, {folder / "bin"}));
  std::filesystem::permissions(folder / "bin" / "claude-desktop",
                               std::filesystem::perms::owner_all);
  EXPECT_TRUE(claudeDesktopInstalled({folder / "apps"}, {folder / "bin"}));
  EXPECT_FALSE(claudeDesktopInstalled({folder / "apps"}, {}));
  std::ofstream(folder / "apps" / "claude-desktop.desktop") << "[Desktop Entry]\n";
  EXPECT_TRUE(claudeDesktopInstalled({folder / "apps"}, {}));
}

TEST(LoginItem, TheServiceCountsAsEnabledOnlyThroughALiveLinkInEitherFolder) {
  test::TempDir folder;
  const auto user = folder / "user";
  const auto system = folder / "system";
  std::filesystem::create_directories(folder / "units");
  std::ofstream(folder / "units" / "zulmo.service") << "[Service]\n";
  const auto link = [&](const std::filesystem::path& unitFolder, const std::filesystem::path& to) {
    std::filesystem::create_directories(unitFolder / "default.target.wants");
    std::filesystem::create_symlink(to, unitFolder / "default.target.wants" / "zulmo.service");
  };
  EXPECT_FALSE(LoginItem::serviceEnabled({user, system}));
  // A wants link pointing at /dev/null is a masked unit, so it does not count.
  link(system, "/dev/null");  // masked
  EXPECT_FALSE(LoginItem::serviceEnabled({user, system}));
  link(user, folder / "units" / "zulmo.service");
  EXPECT_TRUE(LoginItem::serviceEnabled({user, system}));
  // With only the system folder checked, the one link found is the masked one.
  EXPECT_FALSE(LoginItem::serviceEnabled({system}));
  // A link left behind by an uninstalled unit starts nothing.
  std::filesystem::remove(folder / "units" / "zulmo.service");
  // The user folder's link now points at a removed file and counts for nothing.
  EXPECT_FALSE(LoginItem::serviceEnabled({user}));
}

}  // namespace
}  // namespace zulmo
