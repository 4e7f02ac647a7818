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
#include "gui/settings/claude_desktop_setup.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/settings/settings_fixture.h"

namespace zulmo {
namespace {

using SetupViewsTest = test::SettingsFixture;

TEST_F(SetupViewsTest, AccessKeyIsMaskedUntilRevealedAndCopiedWhole) {
  make();
  AccessKeyRow row(*bridge);
  EXPECT_EQ(row.shownText(), QString(24, QChar(0x2022)));
  EXPECT_EQ(row.eyeButton()->toolTip(), "Show key");
  QTest::mouseClick(row.eyeButton(), Qt::LeftButton);
  EXPECT_EQ(row.revealedKey().toStdString(), bridge->snapshot().token);
  EXPECT_TRUE(row.shownText().endsWith(row.revealedKey().right(4)));
  EXPECT_EQ(row.eyeButton()->toolTip(), "Hide key");
  QTest::mouseClick(row.findChild<CopyButton*>(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), bridge->snapshot().token);
}

TEST_F(SetupViewsTest, ClaudeCardOffersTheButtonOnlyWhileReachable) {
  make();
  SetupCardRow claude(*bridge, context(), *SetupCard::find("claude"));
  SetupCardRow code(*bridge, context(), *SetupCard::find("claudecode"));
  EXPECT_TRUE(claude.addButton()->isHidden());
  EXPECT_EQ(code.addButton(), nullptr);
  // The preview never shows the whole key.
  EXPECT_FALSE(code.previewText().contains(QString::fromStdString(bridge->snapshot().token)));
  run([](ServerController& c) { return c.start(); });
  ASSERT_TRUE(test::waitUntil([&] { return !claude.addButton()->isHidden(); }));
  QTest::mouseClick(code.findChild<CopyButton*>(), Qt::LeftButton);
  EXPECT_TRUE(
      QApplication::clipboard()->text().contains(QString::fromStdString(bridge->snapshot().token)));
}

TEST_F(SetupViewsTest, AddToClaudeDesktopAsksThenWritesAndRemembersTheFolder) {
  make();
  auto ctx = context();
  const auto configFolder = folder / "Claude";
  std::filesystem::create_directories(configFolder);

  claudeInstalled = false;
  ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key");
  claudeInstalled = true;
  confirmAnswer = false;
  ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key");
  confirmAnswer = true;
  ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key");  // cancelled
  chosenFolder = configFolder;
  ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key");
  ClaudeDesktopSetup::addZulmo(nullptr, *ctx, "http://127.0.0.1:4590/mcp", "key2");

  EXPECT_EQ(told,
            (std::vector<QString>{
                "Claude Desktop is not on this computer | Install Claude Desktop first, then try "
                "again.",
                "Could not set up Claude Desktop | Zulmo needs your OK to open the Claude "
                "folder. Try again and click Allow.",
                "Zulmo is set up | Quit Claude Desktop and open it again to start using "
                "this computer.",
                "Zulmo is set up | Quit Claude Desktop and open it again to start using "
                "this computer."}));
  EXPECT_EQ(asked.size(), 4u);
  // The folder is asked for once, then remembered.
  EXPECT_EQ(folderDialogs, 2);
  EXPECT_EQ(settings->get(ClaudeDesktop::configFolderKey), configFolder.string());
  std::ifstream file(configFolder / ClaudeDesktop::kFileName);
  const auto config = nlohmann::json::parse(file);
  EXPECT_EQ(config["mcpServers"]["zulmo"]["env"]["ZULMO_KEY"], "Bearer key2");
  EXPECT_TRUE(
      std::filesystem::exists(ClientSetup::backupURL(configFolder / ClaudeDesktop::kFileName)));
}

TEST_F(SetupViewsTest, ConnectionTestReportsWhatTheServerAnswered) {
  provider = std::make_shared<test::FakeProvider>(
      "health", std::map<std::string, test::FakeProvider::Tool>{{"mac_uptime", {}}});
  make();
  ConnectionTestRow row(*bridge);
  run([](ServerController& c) { return c.start(); });
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().isRunning; }));
  row.button()->click();
  EXPECT_FALSE(row.button()->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return row.passed().has_value(); }));
  EXPECT_TRUE(*row.passed());
  EXPECT_TRUE(std::regex_match(row.resultText().toStdString(),
                               std::regex(R"(Your computer answered\. \d+ ms\.)")))
      << row.resultText().toStdString();
  EXPECT_TRUE(row.button()->isEnabled());

  run([](ServerController& c) { return c.stop(); });
  ASSERT_TRUE(test::waitUntil([&] { return !bridge->snapshot().isRunning; }));
  row.test();
  ASSERT_TRUE(test::waitUntil([&] { return !row.testing(); }));
  EXPECT_FALSE(*row.passed());
}

TEST(QRSheet, PayloadWarningAndEscape) {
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
