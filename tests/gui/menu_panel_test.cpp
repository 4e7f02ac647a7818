/*
 * Tests the tray's drop-down panel. panelStatus maps a controller snapshot to a title, a detail
 * and a dot colour. activityLine sums up the newest activity entry relative to a given now.
 * MenuPanel is driven against a real controller from ControllerFixture. The fixture builds the
 * panel lazily, so a test can first replace the relay or port, and the panel's clock runs five
 * minutes ahead. Panel updates arrive asynchronously, so assertions after clicks wait with
 * waitUntil.
 */
#include "gui/menu_panel.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "gui/kit/address_chip.h"
#include "gui/kit/mascot.h"
#include "gui/kit/menu_row.h"
#include "gui/kit/status_dot.h"
#include "tests/gui/support/connected_relay.h"
#include "tests/gui/support/controller_fixture.h"
#include "tests/support/held_port.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

TEST(PanelStatusTest, TitleDetailAndColourFollowTheController) {
  struct Case {
    bool running, paused;
    RelayState relay;
    const char* title;
    std::optional<QString> detail;
    QColor colour;
  };
  // Not running wins over everything: a paused flag without running still reads Asleep. Only a
  // connected relay gives the "reachable anywhere" title; retrying, connecting and off all read as
  // local.
  const QColor grey(142, 142, 147), orange(255, 149, 0), green(52, 199, 89);
  const Case cases[] = {
      {false, false, RelayState::off, "Asleep", "Start it whenever you are ready", grey},
      {false, true, RelayState::connected, "Asleep", "Start it whenever you are ready", grey},
      {true, true, RelayState::connected, "Paused", "Apps cannot do jobs right now", orange},
      {true, false, RelayState::connected, "Running · reachable anywhere", std::nullopt, green},
      {true, false, RelayState::retrying, "Running on this computer", std::nullopt, green},
      {true, false, RelayState::connecting, "Running on this computer", std::nullopt, green},
      {true, false, RelayState::off, "Running on this computer", std::nullopt, green},
  };
  for (const auto& c : cases) {
    ControllerSnapshot s;
    s.isRunning = c.running;
    s.isPaused = c.paused;
    s.relayState = c.relay;
    EXPECT_EQ(panelStatus(s), (PanelStatus{c.title, c.detail, c.colour})) << c.title;
  }
}

TEST(PanelStatusTest, ActivityLineNamesTheNewestClientAndWhen) {
  // A fixed instant 20000 days after the clock's epoch keeps the times deterministic.
  const TimePoint now{std::chrono::hours(24 * 20000)};
  ActivityReport report;
  EXPECT_EQ(activityLine(report, now), std::nullopt);
  auto entry = [](std::string client, TimePoint when) {
    ActivityEntry e;
    e.client = std::move(client);
    e.time = iso8601(when);
    return e;
  };
  // The newest entry, 5 minutes 10 seconds back, is named; the extra seconds do not show.
  report.entries = {entry("Claude", now - 5min - 10s), entry("Cursor", now - 1h)};
  EXPECT_EQ(activityLine(report, now), "Claude · 5 minutes ago");
  // A time in the future reads as now rather than as a negative age.
  report.entries = {entry("Claude", now + 2min)};
  EXPECT_EQ(activityLine(report, now), "Claude · now");
}

class MenuPanelTest : public test::ControllerFixture {
 protected:
  MenuPanel& panel() {
    // make() runs only on first use, so fields set earlier in a test, such as relay or port, shape
    // the controller the panel wraps.
    if (!panel_) {
      make();
      panel_ =
          std::make_unique<MenuPanel>(*bridge,
                                      MenuPanel::Actions{[this] { calls.push_back("settings"); },
                                                         [this] { calls.push_back("updates"); },
                                                         [this] { calls.push_back("quit"); }},
                                      nullptr, [] { return systemNow() + 5min; });
    }
    return *panel_;
  }
  ~MenuPanelTest() override { panel_.reset(); }

  // isHidden rather than isVisible, so the check works while the panel itself is not shown.
  bool shown(const QWidget* widget) { return !widget->isHidden(); }
  void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

  std::vector<std::string> calls;
  std::unique_ptr<MenuPanel> panel_;
};

TEST_F(MenuPanelTest, AsleepOffersToStart) {
  auto& p = panel();
  // A fresh panel is 300 wide and shows only the asleep controls; the address, error, activity and
  // pause rows stay hidden until the server runs.
  EXPECT_EQ(p.width(), 300);
  EXPECT_EQ(p.title()->text(), "Asleep");
  EXPECT_EQ(p.detail()->text(), "Start it whenever you are ready");
  EXPECT_TRUE(shown(p.detail()));
  EXPECT_EQ(p.statusDot()->colour(), QColor(142, 142, 147));
  EXPECT_FALSE(p.statusDot()->pulsing());
  EXPECT_EQ(p.mascot()->state(), ControllerState::stopped);
  EXPECT_EQ(p.mascot()->size(), QSize(76, 76));
  EXPECT_EQ(p.primaryButton()->text(), "Start server");
  EXPECT_FALSE(shown(p.addressChip()));
  EXPECT_FALSE(shown(p.errorLine()));
  EXPECT_FALSE(shown(p.activityLine()));
  EXPECT_FALSE(shown(p.pauseRow()));
  EXPECT_EQ(p.settingsRow()->text(), "Settings…");
  EXPECT_EQ(p.updatesRow()->text(), "Check for Updates…");
  EXPECT_EQ(p.quitRow()->text(), "Quit Zulmo");
}

TEST_F(MenuPanelTest, StartPauseResumeAndStopFromThePanel) {
  auto& p = panel();
  p.show();
  click(p.primaryButton());
  // The server starts asynchronously, so the new title is awaited rather than checked at once.
  ASSERT_TRUE(test::waitUntil([&] { return p.title()->text() == "Running on this computer"; }));
  EXPECT_FALSE(shown(p.detail()));
  EXPECT_EQ(p.statusDot()->colour(), QColor(52, 199, 89));
  EXPECT_EQ(p.primaryButton()->text(), "Stop server");
  ASSERT_TRUE(shown(p.addressChip()));
  EXPECT_EQ(p.addressChip()->address().toStdString(), bridge->snapshot().endpoint);
  EXPECT_EQ(p.pauseRow()->text(), "Pause jobs from apps");
  EXPECT_EQ(p.pauseRow()->symbol(), Symbol::pause);

  // Without a connected relay the chip holds, and copies, the controller's local endpoint.
  click(p.addressChip());
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), bridge->snapshot().endpoint);

  click(p.pauseRow());
  ASSERT_TRUE(test::waitUntil([&] { return p.title()->text() == "Paused"; }));
  EXPECT_EQ(p.detail()->text(), "Apps cannot do jobs right now");
  EXPECT_EQ(p.statusDot()->colour(), QColor(255, 149, 0));
  EXPECT_EQ(p.pauseRow()->text(), "Let apps do jobs again");
  EXPECT_EQ(p.pauseRow()->symbol(), Symbol::play);
  // Pausing is written to the activity record, which the panel then shows.
  ASSERT_TRUE(test::waitUntil([&] { return shown(p.activityLine()); }));
  // The pause entry is credited to "You", and its age comes from the clock running five minutes
  // ahead.
  EXPECT_EQ(p.activityLine()->text(), "You · 5 minutes ago");

  click(p.pauseRow());
  ASSERT_TRUE(test::waitUntil([&] { return p.title()->text() == "Running on this computer"; }));

  click(p.primaryButton());
  ASSERT_TRUE(test::waitUntil([&] { return p.title()->text() == "Asleep"; }));
  EXPECT_FALSE(shown(p.addressChip()));
  EXPECT_FALSE(shown(p.pauseRow()));
}

TEST_F(MenuPanelTest, WithTheRelayConnectedTheChipSharesThePublicAddress) {
  // Set before the first panel() call, so the controller is built with this relay.
  relay = std::make_shared<test::ConnectedRelay>();
  auto& p = panel();
  click(p.primaryButton());
  ASSERT_TRUE(test::waitUntil([&] { return p.title()->text() == "Running · reachable anywhere"; }));
  EXPECT_EQ(p.addressChip()->address(), test::ConnectedRelay::kPublicURL);
  EXPECT_EQ(p.statusDot()->colour(), QColor(52, 199, 89));
}

TEST_F(MenuPanelTest, RowsCallTheirActionAndCloseThePanel) {
  auto& p = panel();
  for (const auto& [row, call] :
       {std::pair{p.settingsRow(), "settings"}, std::pair{p.updatesRow(), "updates"},
        std::pair{p.quitRow(), "quit"}}) {
    // Each round reshows the panel and clears the log, since the previous click hid it and
    // recorded its own action.
    p.show();
    calls.clear();
    click(row);
    EXPECT_EQ(calls, std::vector<std::string>{call});
    EXPECT_FALSE(p.isVisible());
  }
}

TEST_F(MenuPanelTest, AFailedStartShowsTheErrorInRed) {
  // Hold a loopback port so the listener cannot have it.
  const test::HeldPort holder(true);
  // The held port is handed to the fixture before the panel and its controller are built.
  port = holder.port();

  auto& p = panel();
  click(p.primaryButton());
  ASSERT_TRUE(test::waitUntil([&] { return shown(p.errorLine()); }));
  EXPECT_FALSE(p.errorLine()->text().isEmpty());
  // The error's red comes from the label's palette, so it is checked there.
  EXPECT_EQ(p.errorLine()->palette().color(QPalette::WindowText), QColor(255, 59, 48));
  EXPECT_EQ(p.title()->text(), "Asleep");
  EXPECT_EQ(p.primaryButton()->text(), "Start server");
}

}  // namespace
}  // namespace zulmo
