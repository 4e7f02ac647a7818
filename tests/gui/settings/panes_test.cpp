/*
 * Tests the stats, activity, network, general and connections panes against the fixture's
 * controller, stores and, where needed, a running server. Data is put in stores (audit log, usage
 * store, client store, grants file) or produced by real tool calls over HTTP. A refresh is then
 * asked for, and the test waits until the pane's rows or labels match. Several tests hold widget
 * pointers in QPointer and watch a list model's signals through RowSignals, to show that a refresh
 * changes rows in place instead of rebuilding them. Confirmations are answered through the
 * fixture's confirmAnswer and the questions asked are read back from asked.
 */
#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/app_settings.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/elided_label.h"
#include "gui/kit/row_list_view.h"
#include "gui/settings/activity_settings.h"
#include "gui/settings/app_card_row.h"
#include "gui/settings/connections_settings.h"
#include "gui/settings/general_settings.h"
#include "gui/settings/network_settings.h"
#include "gui/settings/oauth_app_lists.h"
#include "gui/settings/setup_views.h"
#include "gui/settings/stats_settings.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/oauth/grant_store.h"
#include "tests/gui/settings/settings_fixture.h"
#include "tests/gui/support/connected_relay.h"
#include "tests/gui/support/oauth_apps.h"
#include "tests/support/mcp_client.h"

namespace zulmo {
namespace {

// What a list model announced: rows inserted, removed and changed, and resets.
struct RowSignals {
  // Spies on the model's four row signals from construction on; the model must outlive the spies.
  explicit RowSignals(const QAbstractItemModel& model)
      : inserted(&model, &QAbstractItemModel::rowsInserted),
        removed(&model, &QAbstractItemModel::rowsRemoved),
        changed(&model, &QAbstractItemModel::dataChanged),
        reset(&model, &QAbstractItemModel::modelReset) {}
  // {inserted, removed, changed, reset}, then forgets them.
  std::vector<qsizetype> take() {
    // Counts in the order inserted, removed, changed, reset; clearing the spies afterwards lets
    // each step of a test see only its own signals.
    std::vector<qsizetype> counts{inserted.count(), removed.count(), changed.count(),
                                  reset.count()};
    for (auto* spy : {&inserted, &removed, &changed, &reset}) spy->clear();
    return counts;
  }
  QSignalSpy inserted, removed, changed, reset;
};

// Wraps raw widget pointers in QPointer so a deleted widget compares as null, instead of leaving a
// dangling address that a new widget could reuse and compare equal to.
std::vector<QPointer<QWidget>> held(const std::vector<QWidget*>& widgets) {
  return {widgets.begin(), widgets.end()};
}

class PanesTest : public test::SettingsFixture {
 protected:
  std::uint16_t port() const {
    const auto& endpoint = bridge->snapshot().endpoint;
    const auto colon = endpoint.rfind(':');
    // The port is the digits after the last colon of the bridge's endpoint, as in the integration
    // detail tests.
    return static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1)));
  }
  void startServer() {
    run([](ServerController& c) { return c.start(); });
    ASSERT_TRUE(test::waitUntil([this] { return bridge->snapshot().isRunning; }));
  }
  int call(const std::string& tool, const std::string& key = {}) {
    // Calls a tool over HTTP and returns the status code; an empty key means the bridge's current
    // token.
    return test::postMCP(port(), key.empty() ? bridge->snapshot().token : key, test::toolCall(tool))
        .status;
  }
  // An OAuth server on the test's grants.json, as the controller gets one.
  void withOAuth() {
    // The OAuth server's function argument here always gives k3y.
    oauth = std::make_shared<OAuthServer>(
        std::make_shared<GrantStore>(folder / "grants.json"),
        []() -> std::optional<std::string> { return "k3y"; }, nullptr);
  }
  // Counts calls of `tool` in the controller's usage store, `daysBack` days before now.
  void recordUsage(const std::string& tool, int calls, int daysBack = 0) {
    // Every call is recorded at now minus daysBack whole days of 24 hours.
    for (int i = 0; i < calls; ++i)
      usageStore->record(tool, now - std::chrono::hours(24 * daysBack));
  }
};

TEST_F(PanesTest, StatsEmptyStateFollowsUsageNotActivity) {
  {
    // Activity without counted usage (a record kept from before).
    AuditLog log(folder / "audit.jsonl");
    // The call is only in the audit log and not in the usage store, so the pane must still show
    // its empty state.
    log.record("Claude", "list_reminders", {}, ToolResult::text("ok"), std::nullopt);
  }
  make();
  run([](ServerController& c) { return c.refreshActivity(); });
  StatsSettings pane(*bridge, context());
  EXPECT_TRUE(pane.showsEmptyState());

  // Calls counted by the running server's store reach the pane through the controller.
  recordUsage("add_reminder", 3);
  recordUsage("list_reminders", 1);
  // 3 add_reminder and 1 list_reminders today, 5 list_reminders six days back: total 9, today 4,
  // busiest day the one with 5, most used list_reminders with 6.
  recordUsage("list_reminders", 5, 6);
  pane.refresh();
  // Every figure, not only the first: the pane may draw an earlier refresh's copy on the way.
  ASSERT_TRUE(test::waitUntil([&] {
    return !pane.showsEmptyState() && !pane.tiles().empty() && pane.tiles()[0]->value() == "9";
  }));
  std::vector<std::tuple<QString, QString, QString>> tiles;
  for (auto* tile : pane.tiles()) tiles.emplace_back(tile->title(), tile->value(), tile->detail());
  EXPECT_EQ(tiles, (std::vector<std::tuple<QString, QString, QString>>{
                       {"Total calls", "9", ""},
                       {"Today", "4", ""},
                       {"Busiest day", "Mar 4", "5 calls"},
                       {"Most used", "List reminders", ""}}));
  // The chart spans 30 days here.
  EXPECT_EQ(pane.chart()->days().size(), 30u);
  // Tool rows sort by count, highest first: 6, then 3.
  EXPECT_EQ(pane.toolRows(), (std::vector<std::pair<QString, QString>>{{"List reminders", "6"},
                                                                       {"Add reminder", "3"}}));
}

TEST_F(PanesTest, StatsByAppListsTheFirstFive) {
  {
    AuditLog log(folder / "audit.jsonl");
    for (int app = 1; app <= 6; ++app) {
      // App n gets 7 - n calls: App 1 six, down to App 6 one, 21 in all, the same number of usage
      // calls recorded below.
      for (int n = 0; n < 7 - app; ++n) {
        log.record("App " + std::to_string(app), "list_reminders", {}, ToolResult::text("ok"),
                   std::nullopt);
      }
    }
  }
  make();
  // Usage is recorded so the pane leaves its empty state; the per-app counts come from the audit
  // log.
  recordUsage("list_reminders", 21);
  StatsSettings pane(*bridge, context());
  ASSERT_TRUE(test::waitUntil([&] { return pane.appSectionShown(); }));
  // Six apps were seen, yet only the five busiest are listed, in descending order.
  EXPECT_EQ(pane.appRows(),
            (std::vector<std::pair<QString, QString>>{
                {"App 1", "6"}, {"App 2", "5"}, {"App 3", "4"}, {"App 4", "3"}, {"App 5", "2"}}));
}

TEST_F(PanesTest, StatsListsChangeOnlyTheRowsThatDiffer) {
  make();
  recordUsage("add_reminder", 3);
  recordUsage("list_reminders", 1);
  StatsSettings pane(*bridge, context());
  ASSERT_TRUE(test::waitUntil([&] { return pane.toolRows().size() == 2; }));
  ASSERT_EQ(pane.toolRows(), (std::vector<std::pair<QString, QString>>{{"Add reminder", "3"},
                                                                       {"List reminders", "1"}}));
  // Widgets and model signals are captured now, to tell changes in place from rebuilds later.
  const auto before = held(pane.toolList()->rowWidgets());
  RowSignals announced(pane.toolModel());

  // Refreshing the controller with no new data must make the model announce nothing.
  run([](ServerController& c) -> Task<void> {
    co_await c.refreshUsage();
    co_await c.refreshActivity();
  });
  EXPECT_EQ(announced.take(), (std::vector<qsizetype>{0, 0, 0, 0}));

  recordUsage("list_reminders", 1);
  pane.refresh();
  // list_reminders goes from 1 to 2 and stays below add_reminder's 3, so only its row changes: one
  // dataChanged, and the row widgets stay the same.
  ASSERT_TRUE(test::waitUntil([&] { return pane.toolRows()[1].second == "2"; }));
  EXPECT_EQ(announced.take(), (std::vector<qsizetype>{0, 0, 1, 0}));
  EXPECT_EQ(held(pane.toolList()->rowWidgets()), before);
  EXPECT_EQ(pane.toolRows()[1], (std::pair<QString, QString>{"List reminders", "2"}));

  // A new tool with 1 call sorts last and arrives as one inserted row; the first row keeps its
  // widget.
  recordUsage("mac_status", 1);
  pane.refresh();
  ASSERT_TRUE(test::waitUntil([&] { return pane.toolRows().size() == 3; }));
  EXPECT_EQ(announced.take(), (std::vector<qsizetype>{1, 0, 0, 0}));
  EXPECT_EQ(pane.toolList()->rowWidgets().size(), 3u);
  EXPECT_EQ(pane.toolList()->rowWidget(0), before[0].data());
}

TEST_F(PanesTest, ActivityListsCallsWithVerdictAndUndo) {
  make();
  ActivitySettings pane(*bridge, context());
  EXPECT_TRUE(pane.showsEmptyState());

  // The server runs from here on so the calls below are real and are written to the audit log.
  startServer();
  ASSERT_EQ(call("add_reminder"), 200);
  pane.refresh();
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 1; }));
  EXPECT_FALSE(pane.showsEmptyState());
  // A single entry that is unchanged gives the Verified verdict.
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

  // The entry is identified by seq rather than by position, since rows can shift between
  // refreshes.
  const auto undone = pane.rows()[1].seq;
  QTest::mouseClick(pane.rows()[1].undo, Qt::LeftButton);
  // The controller's copy marks the entry as no longer undoable first; only after that does the
  // pane drop the row's Undo button.
  ASSERT_TRUE(test::waitUntil([&] {
    for (const auto& entry : bridge->snapshot().activity.entries) {
      if (entry.seq == undone) return !entry.undoable;
    }
    return false;
  }));
  ASSERT_TRUE(test::waitUntil([&] {
    for (const auto& row : pane.rows()) {
      if (row.seq == undone) return row.undo == nullptr;
    }
    return false;
  }));
  // The undo says what it did, in the provider's words.
  ASSERT_TRUE(test::waitUntil([&] { return !pane.undoMessage().isEmpty(); }));
  EXPECT_EQ(pane.undoMessage(), "Put back add_reminder.");
}

TEST_F(PanesTest, ActivityRefreshChangesRowsInsteadOfRebuilding) {
  {
    AuditLog log(folder / "audit.jsonl");
    log.record("Claude", "list_reminders", {}, ToolResult::text("ok"), std::nullopt);
    log.record("Cursor", "list_reminders", {}, ToolResult::text("ok"), std::nullopt);
  }
  make();
  ActivitySettings pane(*bridge, context());
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 2; }));
  // The row widgets of the current rows, top to bottom.
  const auto widgets = [&] {
    std::vector<QWidget*> list;
    for (const auto& row : pane.rows()) list.push_back(row.widget);
    return list;
  };
  const auto before = held(widgets());
  // A persistent index on the older row, which the model must move when a row is inserted above
  // it.
  const QPersistentModelIndex oldest(pane.model().index(1));
  RowSignals announced(pane.model());

  // The same record at the same time: nothing to announce, nothing rebuilt.
  pane.refresh();
  // Both a pane refresh and a controller activity refresh; neither may announce anything while
  // records and time are unchanged.
  run([](ServerController& c) { return c.refreshActivity(); });
  EXPECT_EQ(announced.take(), (std::vector<qsizetype>{0, 0, 0, 0}));
  EXPECT_EQ(held(widgets()), before);

  // Two hours on: both rows read differently, in the same widgets.
  now = systemNow() + std::chrono::hours(2);
  pane.refresh();
  EXPECT_EQ(announced.take(), (std::vector<qsizetype>{0, 0, 2, 0}));
  EXPECT_EQ(held(widgets()), before);
  EXPECT_EQ(pane.rows()[1].detail->text(), "Claude · 2 hours ago");

  // A new call: one row on top; the others keep their widgets and indexes.
  startServer();
  ASSERT_EQ(call("list_reminders"), 200);
  pane.refresh();
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 3; }));
  EXPECT_EQ(announced.inserted.count(), 1);
  EXPECT_EQ(announced.removed.count(), 0);
  EXPECT_EQ(announced.reset.count(), 0);
  // The new row takes index 0; the old widgets move down one each, and the persistent index goes
  // from 1 to 2.
  EXPECT_EQ(held(widgets())[1], before[0]);
  EXPECT_EQ(held(widgets())[2], before[1]);
  EXPECT_EQ(oldest.row(), 2);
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
  // Reads the whole log into a string.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const auto second = text.find('\n') + 1;
  // Starts after the first newline, so the first Claude found is in the second entry; it becomes
  // Claudf, same length, so only that entry's contents differ.
  text.replace(text.find("Claude", second), 6, "Claudf");
  std::ofstream(folder / "audit.jsonl", std::ios::trunc) << text;

  make();
  ActivitySettings pane(*bridge, context());
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 3; }));
  // Entry 1 is still intact, so the break is reported after it, and no caption is shown.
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

  // Letters, 0, -1 and 70000, an inner space and empty input are each refused, and the field goes
  // back to the port in force.
  for (const char* bad : {"abc", "70000", "0", "-1", "80 80", ""}) {
    pane.portField()->setText(bad);
    emit pane.portField()->editingFinished();
    EXPECT_EQ(pane.portField()->text(), QString::number(before)) << bad;
  }
  // Surrounding spaces are trimmed and the port is accepted through the controller; the field then
  // shows it without them.
  pane.portField()->setText(" 5123 ");
  emit pane.portField()->editingFinished();
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().port == 5123; }));
  EXPECT_EQ(pane.portField()->text(), "5123");

  startServer();
  // The field is greyed while the server runs.
  EXPECT_FALSE(pane.portField()->isEnabled());
  // Locked, and why.
  ASSERT_TRUE(test::waitUntil([&] { return !pane.portNote()->isHidden(); }));
  EXPECT_TRUE(pane.portNote()->text().contains("Stop the server"));
  EXPECT_FALSE(pane.endpointRow()->isHidden());
}

TEST_F(PanesTest, PortFieldShowsThePortInForceAndSaysWhenPortOverridesIt) {
  struct Case {
    std::optional<std::uint16_t> given;
    std::uint16_t shown;
    const char* note;  // a part of the note; nullptr: no note
  };
  // The port stored in the settings, shown when no --port is in force.
  const auto setting = static_cast<std::uint16_t>(settings->get(AppSettings::serverPort));
  // No --port: the setting and no note. --port 5123: 5123 with a note. --port 0: the setting, yet
  // the note still names the flag.
  for (const auto& c : {Case{std::nullopt, setting, nullptr}, Case{5123, 5123, "--port 5123"},
                        Case{0, setting, "--port 0"}}) {
    // These fixture fields tell whether a --port was given and its value; the bridge is reset so
    // make() builds a new one with them.
    SettingsFixture::port = c.given.value_or(0);
    portGiven = c.given.has_value();
    bridge.reset();
    make();
    NetworkSettings pane(*bridge, context());
    EXPECT_EQ(pane.portField()->text(), QString::number(c.shown));
    EXPECT_EQ(pane.portNote()->isHidden(), c.note == nullptr);
    if (c.note != nullptr) {
      EXPECT_TRUE(pane.portNote()->text().contains(c.note));
    }
  }
}

TEST_F(PanesTest, ANewKeyShowsAtOnceAndRefusesTheOldOne) {
  make();
  NetworkSettings pane(*bridge, context());
  startServer();
  const auto old = bridge->snapshot().token;
  // The old key works before a new one is made.
  ASSERT_EQ(call("list_reminders", old), 200);

  QTest::mouseClick(pane.newKeyButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().token != old; }));
  auto* keyRow = pane.findChild<AccessKeyRow*>();
  QTest::mouseClick(keyRow->eyeButton(), Qt::LeftButton);
  // Shown shortened in the middle; the whole key is its tool tip.
  EXPECT_EQ(keyRow->revealedKey().toStdString(), bridge->snapshot().token);

  // After the change the old key is refused with 401 while the current one still works.
  EXPECT_EQ(call("list_reminders", old), 401);
  EXPECT_EQ(call("list_reminders"), 200);
}

TEST_F(PanesTest, ANewKeyIsAskedForAndOffersToUpdateTheAppsZulmoSetUp) {
  make();
  auto ctx = context();
  NetworkSettings pane(*bridge, ctx);
  const auto env = ctx->appEnvironment();
  const auto& cursor = *AppTarget::find("cursor");
  const auto old = bridge->snapshot().token;
  // Cursor is set up with the old key, so there is an app set up by Zulmo that the pane can offer
  // to update.
  ASSERT_TRUE(AppSetup::add(cursor, env, bridge->snapshot().endpoint, old, ctx->runApp).ok);

  // No to the first question: the key stays the same.
  confirmAnswer = false;
  QTest::mouseClick(pane.newKeyButton(), Qt::LeftButton);
  EXPECT_EQ(asked, std::vector<QString>{"Make a new key?"});
  EXPECT_EQ(bridge->snapshot().token, old);

  confirmAnswer = true;
  QTest::mouseClick(pane.newKeyButton(), Qt::LeftButton);
  // Three questions by now: the refused one, a second Make a new key? answered yes, and the offer
  // to update the apps, also answered yes.
  ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 3; }));
  EXPECT_EQ(asked.back(), "Give the new key to your apps?");
  const auto& s = bridge->snapshot();
  EXPECT_NE(s.token, old);
  // Cursor's setup now carries the new endpoint and key.
  EXPECT_EQ(AppSetup::status(cursor, env, s.endpoint, s.token).state, AppState::current);
}

TEST_F(PanesTest, LoginSwitchIsPutBackWhenTheSystemRefuses) {
  make();
  // A file where the autostart folder belongs: the entry cannot be written.
  std::ofstream(folder / "autostart") << "not a folder";
  auto pane = std::make_unique<GeneralSettings>(*bridge, context());
  EXPECT_FALSE(pane->loginSwitch()->isChecked());
  pane->loginSwitch()->click();
  // The switch goes back to off, and an error is shown.
  EXPECT_FALSE(pane->loginSwitch()->isChecked());
  EXPECT_FALSE(pane->loginError().isEmpty());

  // With the file gone, the autostart entry can be written.
  std::filesystem::remove(folder / "autostart");
  pane->loginSwitch()->click();
  EXPECT_TRUE(pane->loginSwitch()->isChecked());
  EXPECT_TRUE(pane->loginError().isEmpty());
  // The entry file now exists where the fixture expects it.
  EXPECT_TRUE(std::filesystem::exists(loginEntry));

  // A new pane starts from what the system reports, not from a stored setting.
  pane = std::make_unique<GeneralSettings>(*bridge, context());
  EXPECT_TRUE(pane->loginSwitch()->isChecked());
  pane->loginSwitch()->click();
  // Turning the switch off removes the entry file.
  EXPECT_FALSE(std::filesystem::exists(loginEntry));
}

TEST_F(PanesTest, GeneralFollowsTheServerAndTheMenuBarSetting) {
  make();
  GeneralSettings pane(*bridge, context());
  EXPECT_EQ(pane.startStopButton()->text(), "Start");
  QTest::mouseClick(pane.startStopButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane.startStopButton()->text() == "Stop"; }));

  pane.menuBarSwitch()->click();
  // The menu bar switch writes its setting at once; the notify switch goes through the controller,
  // so its effect is awaited.
  EXPECT_FALSE(settings->get(AppSettings::showInMenuBar));
  pane.notifySwitch()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !bridge->snapshot().notifyOnNewClient; }));
}

TEST_F(PanesTest, ConnectedAppsAreRedrawnOnlyWhenTheyChange) {
  make();
  PublicAddressView view(*bridge, context());
  EXPECT_EQ(view.noAppsText(), "No app has talked to this computer yet.");
  EXPECT_TRUE(view.appRows().empty());

  // Apps seen by the running server's store reach the view through the controller.
  const TimePoint earliest{std::chrono::seconds{-62135596800}};
  clientStore->markSeen("Claude", now + std::chrono::minutes(3));  // a clock set back: seen now
  clientStore->markSeen("Cursor", now - std::chrono::minutes(5));
  clientStore->markSeen("Old app", earliest);
  view.refreshClients();
  ASSERT_TRUE(test::waitUntil([&] { return view.appRows().size() == 3; }));
  EXPECT_EQ(view.appRows(),
            (std::vector<std::pair<QString, QString>>{
                {"Claude", "now"}, {"Cursor", "5 minutes ago"}, {"Old app", "Seen before"}}));
  // The assignment count rises by one when Cursor's seen time changes, and not when only the clock
  // moves on.
  const int assigned = view.appListAssignments();
  const auto before = held(view.appList()->rowWidgets());
  RowSignals announced(view.appModel());
  // Only Cursor's time changes, from 5 minutes ago to now.
  clientStore->markSeen("Cursor", now);
  view.refreshClients();
  ASSERT_TRUE(test::waitUntil([&] { return view.appRows()[1].second == "now"; }));
  EXPECT_EQ(view.appListAssignments(), assigned + 1);
  // Only Cursor's row changed, in place.
  EXPECT_EQ(announced.take(), (std::vector<qsizetype>{0, 0, 1, 0}));
  EXPECT_EQ(held(view.appList()->rowWidgets()), before);

  // Time moving on is no new list, yet the texts follow it.
  now += std::chrono::hours(3);
  view.refreshClients();
  // After 3 hours, Claude (seen 3 minutes after the old now) is 2 hours 57 minutes back and reads
  // 2 hours ago; Cursor, seen at the old now, reads 3 hours ago.
  ASSERT_TRUE(test::waitUntil([&] { return view.appRows()[0].second == "2 hours ago"; }));
  EXPECT_EQ(view.appListAssignments(), assigned + 1);
  EXPECT_EQ(view.appRows(),
            (std::vector<std::pair<QString, QString>>{
                {"Claude", "2 hours ago"}, {"Cursor", "3 hours ago"}, {"Old app", "Seen before"}}));
  EXPECT_EQ(held(view.appList()->rowWidgets()), before);
}

TEST_F(PanesTest, ConnectionsShowsTheIntroductionWithoutAnAddress) {
  make();
  ConnectionsSettings pane(*bridge, context());
  EXPECT_FALSE(pane.showsPublicAddress());
  ASSERT_NE(pane.getAddressButton(), nullptr);
  // Three setup cards and one app card for each known app target.
  EXPECT_EQ(pane.findChildren<SetupCardRow*>().size(), 3u);
  EXPECT_EQ(pane.findChildren<AppCardRow*>().size(), AppTarget::all().size());
}

TEST_F(PanesTest, AConnectionRequestShowsItsCodeAndGoesWhenAnswered) {
  withOAuth();
  make();
  ConnectionsSettings pane(*bridge, context());
  ASSERT_FALSE(pane.showsPublicAddress());  // apps on this computer connect this way too
  auto* lists = pane.oauthLists();
  ASSERT_NE(lists, nullptr);
  // With no request waiting, the requests section is hidden.
  EXPECT_TRUE(lists->requestsSection()->isHidden());

  const auto claude = test::askToConnect(*oauth, "Claude");
  // The second app has its own callback address, which gives the detail Returns to chatgpt.com.
  const auto chatgpt =
      test::askToConnect(*oauth, "ChatGPT", "https://chatgpt.com/connector/oauth/callback");
  ASSERT_TRUE(claude && chatgpt);
  ASSERT_TRUE(test::waitUntil([&] { return lists->requestWidgets().size() == 2; }));
  EXPECT_FALSE(lists->requestsSection()->isHidden());
  const auto rows = lists->requestWidgets();
  EXPECT_EQ(rows[0].name->text(), "Claude");
  // The detail names the host the app returns to.
  EXPECT_EQ(rows[0].detail->text(), "Returns to claude.ai");
  EXPECT_EQ(rows[0].code->text().toStdString(), claude->code);
  EXPECT_EQ(rows[1].detail->text(), "Returns to chatgpt.com");
  EXPECT_EQ(rows[0].widget->accessibleName().toStdString(),
            "Claude wants to connect to this computer. Its code is " + claude->code + ".");
  EXPECT_EQ(rows[0].allow->accessibleName(), "Allow Claude");
  EXPECT_EQ(rows[1].refuse->accessibleName(), "Don't Allow ChatGPT");
  // Request rows have no when label; granted rows have no code, as the next test checks.
  EXPECT_EQ(rows[0].when, nullptr);

  // Allow finishes the app's open page; the row goes, the other one keeps its widget.
  const QPointer<QWidget> kept = rows[1].widget;
  QTest::mouseClick(rows[0].allow, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return lists->requestWidgets().size() == 1; }));
  // Allow marks Claude's request approved in the OAuth server.
  EXPECT_EQ(test::requestStatus(*oauth, claude->id), "approved");
  EXPECT_EQ(lists->requestWidgets()[0].widget, kept.data());

  QTest::mouseClick(lists->requestWidgets()[0].refuse, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return lists->requestsSection()->isHidden(); }));
  // Refusing ends ChatGPT's request, and no request stays pending.
  EXPECT_EQ(test::requestStatus(*oauth, chatgpt->id), "ended");
  EXPECT_TRUE(lists->requestWidgets().empty());
  EXPECT_TRUE(oauth->pending().empty());
}

TEST_F(PanesTest, ConnectedAppsShowBesideTheKeysAppsAndDisconnectAfterAsking) {
  // A grant for Claude written 5 minutes before now.
  test::writeGrants(folder / "grants.json", {{"Claude", "claude.ai"}},
                    now - std::chrono::minutes(5));
  withOAuth();
  // A connected relay gives the pane its public address face.
  relay = std::make_shared<test::ConnectedRelay>();
  make();
  // Cursor is seen through the key, so it shows among the key's apps and not among the OAuth
  // grants.
  clientStore->markSeen("Cursor", now - std::chrono::hours(2));
  ConnectionsSettings pane(*bridge, context());
  ASSERT_TRUE(pane.showsPublicAddress());
  auto* view = pane.publicAddressView();
  auto* lists = pane.oauthLists();
  // The public address view holds the same lists object the pane reports.
  ASSERT_EQ(lists, view->oauthLists());
  ASSERT_TRUE(test::waitUntil([&] { return view->appRows().size() == 1; }));
  ASSERT_EQ(lists->grantedWidgets().size(), 1u);
  const auto row = lists->grantedWidgets()[0];
  EXPECT_EQ(row.name->text(), "Claude");
  EXPECT_EQ(row.detail->text(), "Returns to claude.ai");
  EXPECT_EQ(row.widget->accessibleName(),
            "Claude, allowed on this computer. Returns to claude.ai. Last used 5 minutes ago.");
  EXPECT_EQ(row.when->text(), "5 minutes ago");
  EXPECT_EQ(row.refuse->text(), "Disconnect");
  EXPECT_EQ(row.refuse->accessibleName(), "Disconnect Claude");
  EXPECT_EQ(row.code, nullptr);
  EXPECT_EQ(view->appRows()[0], (std::pair<QString, QString>{"Cursor", "2 hours ago"}));
  EXPECT_EQ(view->noAppsText(), "");

  // Asked first: No keeps the app connected.
  confirmAnswer = false;
  QTest::mouseClick(row.refuse, Qt::LeftButton);
  EXPECT_EQ(asked, std::vector<QString>{"Disconnect Claude?"});
  EXPECT_EQ(oauth->connectedApps().size(), 1u);

  confirmAnswer = true;
  QTest::mouseClick(row.refuse, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return lists->grantedWidgets().empty(); }));
  EXPECT_TRUE(oauth->connectedApps().empty());
  // The list follows the grant's end at once; the file is written after it, on the stores lane.
  EXPECT_TRUE(
      test::waitUntil([&] { return GrantStore(folder / "grants.json").load().grants.empty(); }));
  EXPECT_TRUE(lists->grantedList()->isHidden());
  EXPECT_TRUE(told.empty());
  // The key's apps stay.
  EXPECT_EQ(view->appRows().size(), 1u);
}

TEST_F(PanesTest, WithoutAnAddressConnectedAppsShowOnlyWhileThereIsOne) {
  // A grant whose return address is on this computer.
  test::writeGrants(folder / "grants.json", {{"Claude Code", "127.0.0.1:33418"}}, now);
  withOAuth();
  make();
  ConnectionsSettings pane(*bridge, context());
  auto* lists = pane.oauthLists();
  // The section sits two parents above the granted list; the cast and ASSERT_NE check that it is a
  // FormSection.
  auto* section = qobject_cast<FormSection*>(lists->grantedList()->parentWidget()->parentWidget());
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return lists->grantedWidgets().size() == 1; }));
  EXPECT_FALSE(section->isHidden());
  // A grant written at now reads now.
  EXPECT_EQ(lists->grantedWidgets()[0].when->text(), "now");

  QTest::mouseClick(lists->grantedWidgets()[0].refuse, Qt::LeftButton);
  // Disconnecting the only grant hides the whole section.
  ASSERT_TRUE(test::waitUntil([&] { return section->isHidden(); }));
  EXPECT_TRUE(oauth->connectedApps().empty());
}

}  // namespace
}  // namespace zulmo
