#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/app_settings.h"
#include "gui/kit/controller_bridge.h"
#include "gui/settings/activity_settings.h"
#include "gui/settings/connections_settings.h"
#include "gui/settings/general_settings.h"
#include "gui/settings/network_settings.h"
#include "gui/settings/setup_views.h"
#include "gui/settings/stats_settings.h"
#include "mcpkit/activity/audit_log.h"
#include "tests/gui/settings/settings_fixture.h"
#include "tests/support/mcp_client.h"

namespace zulmo {
namespace {

class PanesTest : public test::SettingsFixture {
 protected:
  std::uint16_t port() const {
    const auto& endpoint = bridge->snapshot().endpoint;
    const auto colon = endpoint.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1)));
  }
  void startServer() {
    run([](ServerController& c) { return c.start(); });
    ASSERT_TRUE(test::waitUntil([this] { return bridge->snapshot().isRunning; }));
  }
  int call(const std::string& tool, const std::string& key = {}) {
    return test::postMCP(port(), key.empty() ? bridge->snapshot().token : key, test::toolCall(tool))
        .status;
  }
};

TEST_F(PanesTest, StatsEmptyStateFollowsUsageNotActivity) {
  {
    // Activity without counted usage (a record kept from before).
    AuditLog log(folder / "audit.jsonl");
    log.record("Claude", "list_reminders", {}, ToolResult::text("ok"), std::nullopt);
  }
  make();
  run([](ServerController& c) { return c.refreshActivity(); });
  StatsSettings pane(*bridge, context());
  EXPECT_TRUE(pane.showsEmptyState());

  usage = {{"2026-03-10", {{"add_reminder", 3}, {"list_reminders", 1}}},
           {"2026-03-04", {{"list_reminders", 5}}}};
  pane.refresh();
  EXPECT_FALSE(pane.showsEmptyState());
  std::vector<std::tuple<QString, QString, QString>> tiles;
  for (auto* tile : pane.tiles()) tiles.emplace_back(tile->title(), tile->value(), tile->detail());
  EXPECT_EQ(tiles, (std::vector<std::tuple<QString, QString, QString>>{
                       {"Total calls", "9", ""},
                       {"Today", "4", ""},
                       {"Busiest day", "Mar 4", "5 calls"},
                       {"Most used", "List reminders", ""}}));
  EXPECT_EQ(pane.chart()->days().size(), 30u);
  EXPECT_EQ(pane.toolRows(), (std::vector<std::pair<QString, QString>>{{"List reminders", "6"},
                                                                       {"Add reminder", "3"}}));
}

TEST_F(PanesTest, StatsByAppListsTheFirstFive) {
  {
    AuditLog log(folder / "audit.jsonl");
    for (int app = 1; app <= 6; ++app) {
      for (int n = 0; n < 7 - app; ++n) {
        log.record("App " + std::to_string(app), "list_reminders", {}, ToolResult::text("ok"),
                   std::nullopt);
      }
    }
  }
  usage = {{"2026-03-10", {{"list_reminders", 21}}}};
  make();
  StatsSettings pane(*bridge, context());
  ASSERT_TRUE(test::waitUntil([&] { return pane.appSectionShown(); }));
  EXPECT_EQ(pane.appRows(),
            (std::vector<std::pair<QString, QString>>{
                {"App 1", "6"}, {"App 2", "5"}, {"App 3", "4"}, {"App 4", "3"}, {"App 5", "2"}}));
}

TEST_F(PanesTest, ActivityListsCallsWithVerdictAndUndo) {
  make();
  ActivitySettings pane(*bridge, context());
  EXPECT_TRUE(pane.showsEmptyState());

  startServer();
  ASSERT_EQ(call("add_reminder"), 200);
  pane.refresh();
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 1; }));
  EXPECT_FALSE(pane.showsEmptyState());
  EXPECT_EQ(pane.verdictText(), "Verified");
  EXPECT_EQ(pane.verdictCaption(), "1 entry, unchanged since it was written");
  // The fixture's clock lies before the call: a time still to come reads as now.
  EXPECT_TRUE(pane.rows()[0].detail->text().endsWith(" · now"));
  EXPECT_EQ(pane.rows()[0].tool->text(), "Add reminder");

  ASSERT_EQ(call("list_reminders"), 200);
  pane.refresh();
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 2; }));
  EXPECT_EQ(pane.verdictCaption(), "2 entries, none changed");
  // Newest first: the listing has no snapshot, so never an Undo.
  EXPECT_EQ(pane.rows()[0].undo, nullptr);
  ASSERT_NE(pane.rows()[1].undo, nullptr);

  const auto undone = pane.rows()[1].seq;
  QTest::mouseClick(pane.rows()[1].undo, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().activity.undone.contains(undone); }));
  ASSERT_TRUE(test::waitUntil([&] {
    for (const auto& row : pane.rows()) {
      if (row.seq == undone) return row.undo == nullptr;
    }
    return false;
  }));
}

TEST_F(PanesTest, ActivityShowsATamperedRecord) {
  {
    AuditLog log(folder / "audit.jsonl");
    for (int i = 0; i < 3; ++i) {
      log.record("Claude", "list_reminders", {}, ToolResult::text("ok"), std::nullopt);
    }
  }
  // Entry 2 changed after it was written.
  std::ifstream in(folder / "audit.jsonl");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const auto second = text.find('\n') + 1;
  text.replace(text.find("Claude", second), 6, "Claudf");
  std::ofstream(folder / "audit.jsonl", std::ios::trunc) << text;

  make();
  ActivitySettings pane(*bridge, context());
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 3; }));
  EXPECT_EQ(pane.verdictText(), "Tampered after entry 1");
  EXPECT_EQ(pane.verdictCaption(), "");
}

TEST_F(PanesTest, PortFieldKeepsThePortOnBadInputAndIsGreyedWhileRunning) {
  make();
  NetworkSettings pane(*bridge, context());
  pane.show();
  const auto before = bridge->snapshot().port;
  EXPECT_TRUE(pane.portField()->isEnabled());
  EXPECT_EQ(pane.portField()->text(), QString::number(before));
  EXPECT_TRUE(pane.endpointRow()->isHidden());

  for (const char* bad : {"abc", "70000", "0", "-1", "80 80", ""}) {
    pane.portField()->setText(bad);
    emit pane.portField()->editingFinished();
    EXPECT_EQ(pane.portField()->text(), QString::number(before)) << bad;
  }
  pane.portField()->setText(" 5123 ");
  emit pane.portField()->editingFinished();
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().port == 5123; }));
  EXPECT_EQ(pane.portField()->text(), "5123");

  startServer();
  EXPECT_FALSE(pane.portField()->isEnabled());
  EXPECT_FALSE(pane.endpointRow()->isHidden());
}

TEST_F(PanesTest, ANewKeyShowsAtOnceAndRefusesTheOldOne) {
  make();
  NetworkSettings pane(*bridge, context());
  startServer();
  const auto old = bridge->snapshot().token;
  ASSERT_EQ(call("list_reminders", old), 200);

  QTest::mouseClick(pane.newKeyButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().token != old; }));
  auto* keyRow = pane.findChild<AccessKeyRow*>();
  QTest::mouseClick(keyRow->eyeButton(), Qt::LeftButton);
  // Shown shortened in the middle; the whole key is its tool tip.
  EXPECT_EQ(keyRow->revealedKey().toStdString(), bridge->snapshot().token);

  EXPECT_EQ(call("list_reminders", old), 401);
  EXPECT_EQ(call("list_reminders"), 200);
}

TEST_F(PanesTest, LoginSwitchIsPutBackWhenTheSystemRefuses) {
  make();
  // A file where the autostart folder belongs: the entry cannot be written.
  std::ofstream(folder / "autostart") << "not a folder";
  auto pane = std::make_unique<GeneralSettings>(*bridge, context());
  EXPECT_FALSE(pane->loginSwitch()->isChecked());
  pane->loginSwitch()->click();
  EXPECT_FALSE(pane->loginSwitch()->isChecked());
  EXPECT_FALSE(pane->loginError().isEmpty());

  std::filesystem::remove(folder / "autostart");
  pane->loginSwitch()->click();
  EXPECT_TRUE(pane->loginSwitch()->isChecked());
  EXPECT_TRUE(pane->loginError().isEmpty());
  EXPECT_TRUE(std::filesystem::exists(loginEntry));

  // A new pane starts from what the system reports, not from a stored setting.
  pane = std::make_unique<GeneralSettings>(*bridge, context());
  EXPECT_TRUE(pane->loginSwitch()->isChecked());
  pane->loginSwitch()->click();
  EXPECT_FALSE(std::filesystem::exists(loginEntry));
}

TEST_F(PanesTest, GeneralFollowsTheServerAndTheMenuBarSetting) {
  make();
  GeneralSettings pane(*bridge, context());
  EXPECT_EQ(pane.startStopButton()->text(), "Start");
  QTest::mouseClick(pane.startStopButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane.startStopButton()->text() == "Stop"; }));

  pane.menuBarSwitch()->click();
  EXPECT_FALSE(settings->get(AppSettings::showInMenuBar));
  pane.notifySwitch()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !bridge->snapshot().notifyOnNewClient; }));
}

TEST_F(PanesTest, ConnectedAppsAreRedrawnOnlyWhenTheyChange) {
  make();
  PublicAddressView view(*bridge, context());
  EXPECT_EQ(view.noAppsText(), "No app has talked to this computer yet.");
  EXPECT_TRUE(view.appRows().empty());

  const TimePoint earliest{std::chrono::seconds{-62135596800}};
  clients = {{"Claude", now + std::chrono::minutes(3)},  // a clock set back: seen now
             {"Cursor", now - std::chrono::minutes(5)},
             {"Old app", earliest}};
  view.refreshClients();
  EXPECT_EQ(view.appRows(),
            (std::vector<std::pair<QString, QString>>{
                {"Claude", "now"}, {"Cursor", "5 minutes ago"}, {"Old app", "Seen before"}}));
  const int assigned = view.appListAssignments();
  view.refreshClients();
  EXPECT_EQ(view.appListAssignments(), assigned);
  clients[1].lastSeen = now;
  view.refreshClients();
  EXPECT_EQ(view.appListAssignments(), assigned + 1);
  EXPECT_EQ(view.appRows()[1].second, "now");
}

TEST_F(PanesTest, ConnectionsShowsTheIntroductionWithoutAnAddress) {
  make();
  ConnectionsSettings pane(*bridge, context());
  EXPECT_FALSE(pane.showsPublicAddress());
  ASSERT_NE(pane.getAddressButton(), nullptr);
  EXPECT_EQ(pane.findChildren<SetupCardRow*>().size(), 4u);
}

}  // namespace
}  // namespace zulmo
