// Nothing clipped at the fonts desktops use: every pane of the settings window at its default size,
// and the welcome window, at the default font, 10 pt and 12 pt (and, run again by ctest with
// QT_SCALE_FACTOR=2, at 2×): no label whose text needs more room than it has, no pane that
// scrolls sideways.
#include <QApplication>
#include <QFont>
#include <QScrollArea>
#include <QScrollBar>

#include "gui/kit/label_fit.h"
#include "gui/settings/connections_settings.h"
#include "gui/settings/form.h"
#include "gui/settings/integration.h"
#include "gui/settings/oauth_app_lists.h"
#include "gui/settings/settings_view.h"
#include "gui/settings/welcome_window.h"
#include "mcpkit/oauth/grant_store.h"
#include "tests/gui/settings/settings_fixture.h"
#include "tests/gui/support/connected_relay.h"
#include "tests/gui/support/oauth_apps.h"

namespace zulmo {
namespace {

// The fixture remembers the application font when it is built and puts it back in its destructor,
// since each test changes the global font with QApplication::setFont.
class LabelFitTest : public test::SettingsFixture {
 protected:
  LabelFitTest() : original_(QApplication::font()) {}
  ~LabelFitTest() override { QApplication::setFont(original_); }

  // Runs the event loop five times so layouts and deferred updates after a font change or pane
  // switch are applied before any size is measured.
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // The fonts: as the platform has it, then the desktop's 10 pt and 12 pt.
  std::vector<std::pair<std::string, QFont>> fonts() const {
    // The first entry is the original font under the name default; it is followed by copies that
    // differ only in point size, 10 and 12.
    std::vector<std::pair<std::string, QFont>> list{{"default", original_}};
    for (const int points : {10, 12}) {
      QFont font = original_;
      font.setPointSize(points);
      list.emplace_back(std::to_string(points) + " pt", font);
    }
    return list;
  }

  QFont original_;
};

TEST_F(LabelFitTest, EveryPaneShowsItsWholeTextWithoutScrollingSideways) {
  // Granted, so integration pages also lay out the controls that depend on the permission.
  provider->permission = PermissionState::granted;
  make();
  // Every fixed pane, plus one integration pane for each active integration.
  std::vector<Pane> panes;
  for (const auto& fixed : FixedPane::all()) panes.push_back(fixed.pane);
  for (const auto& integration : Integration::active()) {
    panes.push_back({Pane::Kind::integration, integration.id});
  }
  for (const auto& [name, font] : fonts()) {
    QApplication::setFont(font);
    // A new view for each font, so every widget is built under the font being checked.
    SettingsView view(*bridge, *context());
    view.show();
    settle();
    for (const auto& pane : panes) {
      view.select(pane);
      settle();
      // The failure message names the font, the pane kind as a number and the pane id.
      const auto where =
          name + ", pane " + std::to_string(static_cast<int>(pane.kind)) + " " + pane.id;
      // clippedLabels gives the labels whose text needs more room than they have; joined into one
      // string, a failure prints all of them at once, and an empty string means none.
      EXPECT_EQ(clippedLabels(view).join("\n").toStdString(), "") << where;
      // Only panes that are scroll areas are checked for sideways scrolling; a horizontal maximum
      // of 0 means the content fits the width.
      if (auto* scroll = qobject_cast<QScrollArea*>(view.currentPane())) {
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << where;
      }
    }
  }
}

// The lists of apps connecting through OAuth, with a long name, on both faces of the pane.
TEST_F(LabelFitTest, TheConnectionsListsShowTheirWholeText) {
  // A long app name to push the list rows to their width.
  const std::string name = "Claude for Desktop, Enterprise Edition of the Research Team";
  test::writeGrants(folder / "grants.json", {{name, "connectors.research.example.org"}}, now);
  oauth = std::make_shared<OAuthServer>(std::make_shared<GrantStore>(folder / "grants.json"),
                                        TokenFunction{}, nullptr);
  // One granted app and one waiting request with the same long name, so both the request list and
  // the granted list have a row.
  ASSERT_TRUE(test::askToConnect(*oauth, name, "https://connectors.research.example.org/cb"));
  // The pane is checked first without and then with a public address; the bridge is reset so
  // make() builds a new one with the chosen relay.
  for (const bool withAddress : {false, true}) {
    relay = withAddress ? std::make_shared<test::ConnectedRelay>() : nullptr;
    bridge.reset();
    make();
    for (const auto& [font, value] : fonts()) {
      QApplication::setFont(value);
      SettingsView view(*bridge, *context());
      view.show();
      view.select(Pane{Pane::Kind::connections, {}});
      auto* pane = qobject_cast<ConnectionsSettings*>(view.currentPane());
      ASSERT_NE(pane, nullptr);
      // Waits until the pane shows the expected face and both lists hold their single row, since
      // they fill in after the pane is built.
      ASSERT_TRUE(test::waitUntil([&] {
        auto* lists = pane->oauthLists();
        return pane->showsPublicAddress() == withAddress && lists != nullptr &&
               lists->requestWidgets().size() == 1 && lists->grantedWidgets().size() == 1;
      }));
      settle();
      const auto where = font + (withAddress ? ", public address" : ", introduction");
      EXPECT_EQ(clippedLabels(view).join("\n").toStdString(), "") << where;
      // Each visible form page is checked for sideways scrolling, rather than the pane itself.
      for (auto* page : pane->findChildren<FormPage*>()) {
        if (page->isVisible()) {
          EXPECT_EQ(page->horizontalScrollBar()->maximum(), 0) << where;
        }
      }
    }
  }
}

TEST_F(LabelFitTest, TheWelcomeWindowShowsItsWholeText) {
  // The welcome window is checked in both permission states.
  for (const auto permission : {PermissionState::notRequested, PermissionState::granted}) {
    provider->permission = permission;
    // make() runs only on the first round; the later permission change reaches the window through
    // refreshPermissions below.
    if (!bridge) make();
    for (const auto& [name, font] : fonts()) {
      QApplication::setFont(font);
      // Created and deleted on each round so every font gets a fresh window.
      auto* window = new WelcomeWindow(*bridge, context());
      window->show();
      // Asks the controller to read permissions again so the window shows the provider's current
      // answer.
      run([](ServerController& c) { return c.refreshPermissions(); });
      settle();
      EXPECT_EQ(clippedLabels(*window).join("\n").toStdString(), "")
          << name << ", permission " << toString(permission);
      delete window;
    }
  }
}

}  // namespace
}  // namespace zulmo
