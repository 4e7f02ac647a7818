/*
 * Tests the settings window in two layers: the pure sidebarContent filter, and the SettingsView
 * that shows its result. The filter trims the query and matches it case-insensitively against pane
 * titles, integration names and the words of settings inside panes. Each fixture test calls make()
 * and then builds a view from the fixture's bridge and context. It drives the view through the
 * search field, sidebar rows, select() and key clicks, and judges the outcome by the widget type
 * currentPane() returns. Other tests check that closing deletes the pane, that the shortcuts work,
 * and that Tab reaches every focusable control.
 */
#include "gui/settings/settings_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <set>

#include "gui/kit/app_shell.h"
#include "gui/settings/about_settings.h"
#include "gui/settings/general_settings.h"
#include "gui/settings/integration_detail.h"
#include "gui/settings/network_settings.h"
#include "gui/settings/stats_settings.h"
#include "tests/gui/settings/settings_fixture.h"

namespace zulmo {
namespace {

using SettingsViewTest = test::SettingsFixture;

// Flattens the content in sidebar order, fixed panes by title and then integrations by name, so
// one list comparison checks both groups and their order.
QStringList titles(const SidebarContent& content) {
  QStringList list;
  for (const auto& pane : content.fixed) list << pane.title;
  for (const auto& integration : content.integrations) list << integration.name;
  return list;
}

TEST(SidebarSearch, FiltersTitlesAndNames) {
  // Each case gives the exact ordered titles a query must yield. integrationsHeading is true only
  // when some integration matched, which is when content.integrations is non-empty.
  const struct {
    QString query;
    QStringList expected;
    bool integrationsHeading;
  } cases[] = {
      // Trimmed; "Wi-Fi & Processes" (id network) is matched by its name, not its id.
      {"  net ", {"Network"}, false},
      {"xyz", {}, false},
      {"health", {"System Health"}, true},
      {"HEALTH", {"System Health"}, true},
      // Names say "computer", never "Mac"; ids are not searched.
      {"mac", {}, false},
      {"sys", {"System Health", "System"}, true},
      {"Wi-fi", {"Wi-Fi & Processes"}, true},
      // Titles, and the panes with a setting one of whose words starts with it ("apps",
      // "address", "appearance").
      {"a",
       {"General", "Stats", "Activity", "Connections", "Network", "About", "System Health",
        "Local AI", "Location", "Stay Awake", "System", "Notifications", "Apps",
        "Nearby Computers"},
       true},
      // The settings inside the panes.
      {"port", {"Network"}, false},
      {"key", {"Network"}, false},
      {"folder", {"Reminders", "Notes", "Shortcuts"}, true},
      {"Volume", {"System"}, true},
      // The nearby-computer integration is listed under its name.
      {"nearby", {"Nearby Computers"}, true},
      {"computers", {"Nearby Computers"}, true},
  };
  // The query is streamed into each failure message so a failing case names itself.
  for (const auto& c : cases) {
    const auto content = sidebarContent(c.query);
    EXPECT_EQ(titles(content), c.expected) << c.query.toStdString();
    EXPECT_EQ(!content.integrations.empty(), c.integrationsHeading) << c.query.toStdString();
  }
  // An empty query keeps everything: 6 fixed panes and 12 integrations, with the one whose id is
  // "mesh" listed last.
  const auto everything = sidebarContent("");
  EXPECT_EQ(everything.fixed.size(), 6u);
  EXPECT_EQ(everything.integrations.size(), 12u);
  EXPECT_EQ(everything.integrations.back().id, "mesh");
}

TEST_F(SettingsViewTest, SidebarShowsHeadingAndNoResults) {
  make();
  SettingsView view(*bridge, *context());
  view.show();
  // Only the first seven rows are compared: the six fixed panes, then the "Integrations" heading
  // row that comes before the integration rows.
  EXPECT_EQ(view.sidebarTitles().mid(0, 7),
            (QStringList{"General", "Stats", "Activity", "Connections", "Network", "About",
                         "Integrations"}));
  // keyClicks types one character at a time, so the filter reruns on each edit; the spaces are
  // trimmed, which leaves the heading and one match.
  QTest::keyClicks(view.searchField(), " health ");
  EXPECT_EQ(view.sidebarTitles(), (QStringList{"Integrations", "System Health"}));
  EXPECT_TRUE(view.noResults()->isHidden());
  // When nothing matches, the whole list is hidden and the "No results" label is shown instead of
  // an empty list.
  view.searchField()->setText("xyz");
  EXPECT_TRUE(view.sidebar()->isHidden());
  EXPECT_FALSE(view.noResults()->isHidden());
  EXPECT_EQ(view.noResults()->text(), "No results");
}

TEST_F(SettingsViewTest, RowsSelectPanesAndGeneralIsTheDefault) {
  make();
  SettingsView view(*bridge, *context());
  view.show();
  // With no selection, the view shows the General pane.
  EXPECT_TRUE(qobject_cast<GeneralSettings*>(view.currentPane()));

  // Filtering first makes the row easy to find; setCurrentItem stands in for a click and must
  // update both selection() and currentPane().
  view.searchField()->setText("awake");
  auto* row = view.sidebar()->findItems("Stay Awake", Qt::MatchExactly).front();
  view.sidebar()->setCurrentItem(row);
  ASSERT_TRUE(view.selection());
  EXPECT_EQ(*view.selection(), (Pane{Pane::Kind::integration, "awake"}));
  auto* page = qobject_cast<IntegrationDetail*>(view.currentPane());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->integration().name, "Stay Awake");

  // The heading is no row to select.
  view.searchField()->clear();
  // Clearing the query restores the full list, so the heading row is back and can be checked.
  auto* heading = view.sidebar()->findItems("Integrations", Qt::MatchExactly).front();
  EXPECT_FALSE(heading->flags() & Qt::ItemIsSelectable);

  // An id that is no integration shows an empty area; the nearby-computer one has its page.
  view.select(Pane{Pane::Kind::integration, "nearby"});
  EXPECT_EQ(view.currentPane(), nullptr);
  view.select(Pane{Pane::Kind::integration, "mesh"});
  EXPECT_TRUE(qobject_cast<IntegrationDetail*>(view.currentPane()));
  // Selecting nullopt falls back to the General pane rather than leaving the area empty.
  view.select(std::nullopt);
  EXPECT_TRUE(qobject_cast<GeneralSettings*>(view.currentPane()));
}

TEST_F(SettingsViewTest, ClosingDropsThePaneAndItsLoop) {
  make();
  SettingsView view(*bridge, *context());
  // The selection is made before show(), and the stats pane is expected once the view is shown.
  view.select(Pane{Pane::Kind::stats, {}});
  view.show();
  // A QPointer turns null when its widget is deleted, so this detects that close() destroys the
  // pane rather than hiding it.
  QPointer<QWidget> pane = view.currentPane();
  ASSERT_TRUE(qobject_cast<StatsSettings*>(pane.data()));
  view.close();
  EXPECT_TRUE(pane.isNull());
  // Showing the view again builds a fresh pane for the same kept selection.
  view.show();
  EXPECT_TRUE(qobject_cast<StatsSettings*>(view.currentPane()));
}

TEST_F(SettingsViewTest, CtrlFFocusesTheSearchField) {
  make();
  SettingsView view(*bridge, *context());
  view.show();
  // Keyboard focus only takes effect in the active window, so the view is activated before the
  // focus checks.
  QApplication::setActiveWindow(&view);
  // Focus starts in the sidebar, so it is the shortcut that moves focus into the search field.
  view.sidebar()->setFocus();
  QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(view.searchField()->hasFocus());
}

TEST_F(SettingsViewTest, EscapeAndCtrlWCloseAndCtrlQQuits) {
  make();
  SettingsView view(*bridge, *context());
  // The same view is reused; show() at the top of each round reopens it, so each key is tested on
  // a visible window.
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
    view.show();
    QApplication::setActiveWindow(&view);
    view.sidebar()->setFocus();
    QTest::keyClick(&view, key, modifiers);
    EXPECT_FALSE(view.isVisible()) << key;
  }
  int quits = 0;
  // installQuit swaps the quit action for a counter, so Ctrl+Q is counted without ending the test
  // process. The lambda captures a local, so the hook is reset to an empty function before the
  // test returns.
  AppShell::instance().installQuit([&quits] { ++quits; });
  view.show();
  QApplication::setActiveWindow(&view);
  QTest::keyClick(&view, Qt::Key_Q, Qt::ControlModifier);
  AppShell::instance().installQuit({});
  EXPECT_EQ(quits, 1);
}

// Every control of each pane can be reached with Tab from the search field.
TEST_F(SettingsViewTest, TabReachesEveryControl) {
  make();
  // A copy of the context with a checkForUpdates callback, so any control that depends on it
  // exists and must be reached too.
  auto withUpdates = *context();
  withUpdates.checkForUpdates = [] {};
  SettingsView view(*bridge, withUpdates);
  const std::vector<Pane> panes{{Pane::Kind::general, {}},
                                {Pane::Kind::network, {}},
                                {Pane::Kind::connections, {}},
                                {Pane::Kind::about, {}},
                                {Pane::Kind::integration, "system"}};
  view.show();
  QApplication::setActiveWindow(&view);
  for (const auto& pane : panes) {
    view.select(pane);
    QCoreApplication::processEvents();  // new children are shown by a queued call
    std::set<QWidget*> wanted;
    // Wanted controls are the pane's children that are visible in the window, enabled and take Tab
    // focus; scroll areas and labels are excluded.
    for (auto* w : view.currentPane()->findChildren<QWidget*>()) {
      if (w->isVisibleTo(&view) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
          !qobject_cast<QScrollArea*>(w) && !qobject_cast<QLabel*>(w)) {
        wanted.insert(w);
      }
    }
    // An empty set would let the test pass without checking anything, so it fails instead and
    // reports how many children the pane had.
    ASSERT_FALSE(wanted.empty()) << "pane " << static_cast<int>(pane.kind) << " of "
                                 << view.currentPane()->findChildren<QWidget*>().size();
    view.searchField()->setFocus();
    std::set<QWidget*> reached;
    // Tab is pressed at most 200 times and stops once every wanted control has had focus. The cap
    // ends a focus cycle that misses some control, and the loop below then reports that control.
    for (int i = 0; i < 200 && reached.size() < wanted.size(); ++i) {
      // Each Tab goes to whichever widget has focus now, so it moves on from the current position.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (wanted.contains(QApplication::focusWidget())) reached.insert(QApplication::focusWidget());
    }
    for (auto* w : wanted) {
      EXPECT_TRUE(reached.contains(w))
          << "pane " << static_cast<int>(pane.kind) << ": " << w->metaObject()->className() << " "
          << w->accessibleName().toStdString();
    }
  }
}

}  // namespace
}  // namespace zulmo
