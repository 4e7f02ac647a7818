/*
 * Tests the setup widgets: the masked access-key row, setup cards for web clients,
 * ClaudeDesktopSetup, app cards that add, update or remove the server's entry in an app's config,
 * the connection test row and the QR sheet. The fixture's make() builds the bridge, context and
 * settings. Expected keys and endpoints come from bridge->snapshot(). Dialogs are answered and
 * recorded through fixture hooks such as claudeInstalled, confirmAnswer, chosenFolder, told, asked
 * and folderDialogs. Asynchronous work is awaited with test::waitUntil, either on a counter bumped
 * by a signal or on a widget's state.
 */
#include "gui/settings/setup_views.h"

#include <fstream>
#include <regex>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/client_setup.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/copy_button.h"
#include "gui/settings/app_card_row.h"
#include "gui/settings/claude_desktop_setup.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/settings/settings_fixture.h"

namespace zulmo {
namespace {

using SetupViewsTest = test::SettingsFixture;

TEST_F(SetupViewsTest, AccessKeyIsMaskedUntilRevealedAndCopiedWhole) {
  make();
  AccessKeyRow row(*bridge);
  // Before it is revealed, the row shows 24 copies of one mask character.
  EXPECT_EQ(row.shownText(), QString(24, QChar(0x2022)));
  EXPECT_EQ(row.eyeButton()->toolTip(), "Show key");
  QTest::mouseClick(row.eyeButton(), Qt::LeftButton);
  // Revealing loads the full snapshot token, and the shown text then ends with the token's last
  // four characters.
  EXPECT_EQ(row.revealedKey().toStdString(), bridge->snapshot().token);
  EXPECT_TRUE(row.shownText().endsWith(row.revealedKey().right(4)));
  EXPECT_EQ(row.eyeButton()->toolTip(), "Hide key");
  // The copy button puts the whole token on the clipboard, not the shown text.
  QTest::mouseClick(row.findChild<CopyButton*>(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), bridge->snapshot().token);
}

TEST_F(SetupViewsTest, WebCardsThatNeedAPublicAddressSaySoWithoutOne) {
  make();
  // SetupCard::find is dereferenced, so both ids must exist; the fixture's default state gives no
  // public address.
  SetupCardRow claude(*bridge, context(), *SetupCard::find("claude"));
  SetupCardRow chatgpt(*bridge, context(), *SetupCard::find("chatgpt"));
  // Without a public address: ChatGPT says what it needs and copies nothing.
  EXPECT_FALSE(chatgpt.available());
  EXPECT_EQ(chatgpt.leadInText().toStdString(), SetupCard::find("chatgpt")->needsAddressText());
  EXPECT_FALSE(chatgpt.findChild<CopyButton*>()->isEnabled());
  // Claude's text for this computer carries the key, masked in the preview.
  EXPECT_TRUE(claude.available());
  EXPECT_EQ(claude.leadInText(), "Paste this into Claude:");
  // The key is left out of the preview but included in what is copied.
  EXPECT_FALSE(claude.previewText().contains(QString::fromStdString(bridge->snapshot().token)));
  QTest::mouseClick(claude.findChild<CopyButton*>(), Qt::LeftButton);
  EXPECT_TRUE(
      QApplication::clipboard()->text().contains(QString::fromStdString(bridge->snapshot().token)));
}

TEST_F(SetupViewsTest, AddToClaudeDesktopWritesTheUsualFolderAndAnotherOnlyWhenChosen) {
  make();
  auto ctx = context();
  // The usual folder lies under the fixture's home; it must not exist until the person confirms.
  const auto usual = folder / "home" / ".config" / "Claude";

  // First call: the app is absent, so the person is only told to install it. Second call: the app
  // is present but the confirmation is refused, so nothing is written. Together with the third
  // call this gives two told messages and two asked confirmations.
  claudeInstalled = false;
  ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key");
  claudeInstalled = true;
  confirmAnswer = false;
  ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key");
  EXPECT_FALSE(std::filesystem::exists(usual));
  confirmAnswer = true;
  // No folder dialog: the usual folder is made when missing.
  EXPECT_TRUE(ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key"));
  EXPECT_EQ(folderDialogs, 0);
  EXPECT_EQ(told,
            (std::vector<QString>{
                "Claude Desktop is not on this computer | Install Claude Desktop first, then try "
                "again.",
                "Zulmo is set up | Quit Claude Desktop and open it again to start using "
                "this computer."}));
  EXPECT_EQ(asked.size(), 2u);
  {
    std::ifstream file(usual / ClaudeDesktop::kFileName);
    // The written config stores the key with a "Bearer " prefix in the ZULMO_KEY env entry of the
    // zulmo server.
    EXPECT_EQ(nlohmann::json::parse(file)["mcpServers"]["zulmo"]["env"]["ZULMO_KEY"], "Bearer key");
  }

  // Another folder: a cancelled dialog changes nothing and says nothing.
  told.clear();
  // With no chosenFolder set, the dialog counts as cancelled: nothing is returned, told stays
  // empty and configFolderKey stays unset.
  EXPECT_FALSE(ClaudeDesktopSetup::chooseFolder(nullptr, *ctx));
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(settings->get(ClaudeDesktop::configFolderKey).empty());
  const auto other = folder / "other";
  std::filesystem::create_directories(other);
  chosenFolder = other;
  // A chosen folder is saved under configFolderKey, and the next addZulmo writes there, as the new
  // key2 shows.
  EXPECT_EQ(ClaudeDesktopSetup::chooseFolder(nullptr, *ctx), other);
  EXPECT_EQ(settings->get(ClaudeDesktop::configFolderKey), other.string());
  EXPECT_TRUE(ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key2"));
  std::ifstream file(other / ClaudeDesktop::kFileName);
  EXPECT_EQ(nlohmann::json::parse(file)["mcpServers"]["zulmo"]["env"]["ZULMO_KEY"], "Bearer key2");
}

TEST_F(SetupViewsTest, AppCardsFollowTheAppsState) {
  make();
  auto ctx = context();
  const auto& s = bridge->snapshot();
  AppCardRow vscode(*bridge, ctx, *AppTarget::find("vscode"));
  // No config folder exists under the fixture home yet, so the card shows an Add button and no
  // remove button.
  EXPECT_EQ(vscode.statusText(), "Not installed on this computer.");
  EXPECT_EQ(vscode.addButton()->text(), "Add");
  EXPECT_TRUE(vscode.removeButton()->isHidden());

  // Creating the app's user folder is enough for refresh() to report the app as installed.
  std::filesystem::create_directories(folder / "home" / ".config" / "Code" / "User");
  vscode.refresh();
  EXPECT_EQ(vscode.statusText(), "Installed, without Zulmo.");
  int done = 0;
  // done counts finished signals from both cards, so it reaches 1, 2 and then 3 across the test.
  QObject::connect(&vscode, &AppCardRow::finished, [&] { ++done; });
  vscode.addButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return done == 1; }));
  EXPECT_EQ(vscode.statusText(), QString::fromStdString("Zulmo is set up at " + s.endpoint + "."));
  // After adding, the button reads Update but stays disabled while the config matches the current
  // key and endpoint.
  EXPECT_EQ(vscode.addButton()->text(), "Update");
  EXPECT_FALSE(vscode.addButton()->isEnabled());
  EXPECT_FALSE(vscode.removeButton()->isHidden());

  // A new key leaves the app behind until it is updated.
  run([](ServerController& c) { return c.regenerateKey(); });
  // The key changes through the controller, so the card's state arrives later and is polled for.
  ASSERT_TRUE(test::waitUntil([&] { return vscode.addButton()->isEnabled(); }));
  EXPECT_TRUE(vscode.statusText().startsWith("Zulmo is in it with an old key or address"));

  vscode.removeButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return done == 2; }));
  EXPECT_EQ(vscode.statusText(), "Installed, without Zulmo.");

  // Claude Code: its own command, shown and run.
  AppCardRow code(*bridge, ctx, *AppTarget::find("claude-code"));
  // The claude-code card has a run button and no Add; its command embeds the current endpoint.
  ASSERT_NE(code.runButton(), nullptr);
  EXPECT_TRUE(code.addButton()->isHidden());
  EXPECT_TRUE(code.commandText().startsWith("claude mcp add-json --scope user zulmo '"));
  EXPECT_TRUE(code.commandText().contains(QString::fromStdString(s.endpoint)));
  QObject::connect(&code, &AppCardRow::finished, [&] { ++done; });
  // The program is not on the test's PATH: the failure says where to run the command.
  code.runButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return done == 3; }));
  // Failures are recorded in told as "title | body".
  EXPECT_TRUE(told.back().startsWith("Could not set up Claude Code | "));
  EXPECT_TRUE(told.back().contains("is not on PATH"));
}

TEST_F(SetupViewsTest, ConnectionTestReportsWhatTheServerAnswered) {
  // The provider is replaced before make() so the server is built with a fake "health" provider
  // that has one tool.
  provider = std::make_shared<test::FakeProvider>(
      "health", std::map<std::string, test::FakeProvider::Tool>{{"mac_uptime", {}}});
  make();
  ConnectionTestRow row(*bridge);
  run([](ServerController& c) { return c.start(); });
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().isRunning; }));
  row.button()->click();
  // The button stays disabled while a test is running and is enabled again once a result is in.
  EXPECT_FALSE(row.button()->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return row.passed().has_value(); }));
  EXPECT_TRUE(*row.passed());
  EXPECT_TRUE(std::regex_match(row.resultText().toStdString(),
                               std::regex(R"(Your computer answered\. \d+ ms\.)")))
      << row.resultText().toStdString();
  EXPECT_TRUE(row.button()->isEnabled());

  run([](ServerController& c) { return c.stop(); });
  ASSERT_TRUE(test::waitUntil([&] { return !bridge->snapshot().isRunning; }));
  // With the server stopped, calling test() directly must end with passed() false.
  row.test();
  ASSERT_TRUE(test::waitUntil([&] { return !row.testing(); }));
  EXPECT_FALSE(*row.passed());
}

TEST(QRSheet, PayloadWarningAndEscape) {
  // Needs no fixture: the payload is the plain URL until the include-key switch makes it a JSON
  // object with name, url and key, and shows a warning.
  ConnectQRSheet sheet("http://127.0.0.1:4590/mcp", "secret");
  sheet.show();
  EXPECT_EQ(sheet.payload(), "http://127.0.0.1:4590/mcp");
  EXPECT_FALSE(sheet.warningShown());
  sheet.includeKeySwitch()->click();
  EXPECT_EQ(
      nlohmann::json::parse(sheet.payload()),
      (nlohmann::json{{"name", "Zulmo"}, {"url", "http://127.0.0.1:4590/mcp"}, {"key", "secret"}}));
  EXPECT_TRUE(sheet.warningShown());
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_FALSE(sheet.isVisible());
}

}  // namespace
}  // namespace zulmo
