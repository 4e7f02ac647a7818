/*
 * Tests WelcomeWindow, the first-run window with a start-at-login switch, a reminders permission
 * card and a finish button. The button reads "Get Started" once reminders are granted and "Skip
 * for Now" before that. Finishing sets AppSettings::didOnboard, which mustShowAtLaunch reads, and
 * writes the login entry when the switch is on. Closing with Escape or the Close shortcut leaves
 * the flag unset. Windows delete themselves after closing or finishing, which QPointer null checks
 * observe.
 */
#include "gui/settings/welcome_window.h"

#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>

#include "app/app_settings.h"
#include "gui/kit/app_shell.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/settings_opener.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/settings/settings_fixture.h"

namespace zulmo {
namespace {

class WelcomeTest : public test::SettingsFixture {
 protected:
  // Opens the window through the static entry point and checks that it is visible before returning
  // it.
  WelcomeWindow* open() {
    auto* window = WelcomeWindow::open(*bridge, context());
    EXPECT_TRUE(window->isVisible());
    return window;
  }
  bool onboarded() const { return settings->get(AppSettings::didOnboard); }
};

// "Skip for Now" opens nothing at login unless the person turned the switch on; the switch shows
// that before the click.
TEST_F(WelcomeTest, SkipForNowRegistersTheLoginItemOnlyWhenThePersonTurnedItOn) {
  // Reminders start unrequested so the finish button reads "Skip for Now".
  provider->permission = PermissionState::notRequested;
  make();
  for (const bool turnedOn : {false, true}) {
    // Each round resets both the login entry and the onboarding flag, so the rounds do not affect
    // each other.
    std::filesystem::remove(loginEntry);
    (void)settings->set(AppSettings::didOnboard, false);
    EXPECT_TRUE(WelcomeWindow::mustShowAtLaunch(*settings));
    QPointer<WelcomeWindow> window = open();
    // The button label is set asynchronously, so the test waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return window->finishButton()->text() == "Skip for Now"; }));
    EXPECT_FALSE(window->loginSwitch()->isChecked());
    if (turnedOn) window->loginSwitch()->click();
    // Return presses the finishing button.
    QTest::keyClick(window.data(), Qt::Key_Return);
    // The login entry exists exactly when the switch was turned on.
    EXPECT_EQ(std::filesystem::exists(loginEntry), turnedOn);
    EXPECT_TRUE(onboarded());
    EXPECT_FALSE(WelcomeWindow::mustShowAtLaunch(*settings));
    ASSERT_TRUE(test::waitUntil([&] { return window.isNull(); }));
  }
}

TEST_F(WelcomeTest, EscapeAndCtrlWCloseItWithoutFinishing) {
  make();
  // QKeySequence::Close is the platform's close shortcut.
  for (const auto& key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
    QPointer<WelcomeWindow> window = open();
    QTest::keySequence(window.data(), key);
    ASSERT_TRUE(test::waitUntil([&] { return window.isNull(); })) << key.toString().toStdString();
    EXPECT_FALSE(onboarded());
  }
}

// Where the user service starts Zulmo at login, there is no switch and no autostart entry.
TEST_F(WelcomeTest, NoLoginSwitchWhileTheServiceStartsZulmo) {
  make();
  auto withService = context();
  // A copy of the context whose serviceStartsAtLogin returns true; the window is built directly
  // with it, and the test deletes it at the end.
  auto changed = std::make_shared<SettingsContext>(*withService);
  changed->serviceStartsAtLogin = [] { return true; };
  QPointer<WelcomeWindow> window = new WelcomeWindow(*bridge, changed);
  window->show();
  EXPECT_FALSE(window->loginSwitch()->isVisible());
  window->finish();
  EXPECT_FALSE(std::filesystem::exists(loginEntry));
  EXPECT_TRUE(onboarded());
  delete window;
}

// Without a tray the text promises none, and the settings window opens after the welcome.
TEST_F(WelcomeTest, WithoutATrayNoTrayIsPromisedAndTheSettingsOpenAfterwards) {
  make();
  int opened = 0;
  SettingsOpener::install([] {});  // takes what earlier welcomes asked for
  SettingsOpener::install([&opened] { ++opened; });
  // A tray is present in the first round and absent in the second; the settings opener must run
  // only in the round without one.
  for (const bool tray : {true, false}) {
    AppShell::instance().setTrayAvailable(tray);
    AppShell::instance().setTrayShown(tray);
    QPointer<WelcomeWindow> window = open();
    EXPECT_EQ(window->introText()->text().contains("tray"), tray)
        << window->introText()->text().toStdString();
    window->finish();
    EXPECT_EQ(opened, tray ? 0 : 1);
    ASSERT_TRUE(test::waitUntil([&] { return window.isNull(); }));
  }
  // Resets the shared opener and shell state so later tests start clean.
  SettingsOpener::install({});
  AppShell::instance().setTrayAvailable(false);
}

TEST_F(WelcomeTest, AFailedRegistrationKeepsTheWindowUntilTheSwitchIsOff) {
  make();
  // A file placed where the autostart folder should be makes registration fail, so finishing
  // reports an error and keeps the window open.
  std::ofstream(folder / "autostart") << "not a folder";
  auto* window = open();
  window->finishButton()->click();
  EXPECT_FALSE(window->loginError().isEmpty());
  EXPECT_FALSE(onboarded());
  EXPECT_TRUE(window->isVisible());

  // Turning the switch off removes the failing step, so the next finish succeeds.
  window->loginSwitch()->click();
  EXPECT_FALSE(window->loginSwitch()->isChecked());
  window->finishButton()->click();
  EXPECT_TRUE(onboarded());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WelcomeTest, SwitchOffLeavesAnExistingLoginItemAlone) {
  make();
  std::filesystem::create_directories(loginEntry.parent_path());
  // An existing entry must survive a finish with the switch off.
  std::ofstream(loginEntry) << "[Desktop Entry]\nType=Application\nExec=zulmo\n";
  auto* window = open();
  window->loginSwitch()->click();
  window->finishButton()->click();
  EXPECT_TRUE(std::filesystem::exists(loginEntry));
  EXPECT_TRUE(onboarded());
}

TEST_F(WelcomeTest, ReopenedWindowStartsWithTheSwitchOnWhateverTheSystemSays) {
  make();
  (void)settings->set(AppSettings::didOnboard, true);
  auto* window = open();
  EXPECT_TRUE(window->loginSwitch()->isChecked());
  EXPECT_FALSE(std::filesystem::exists(loginEntry));
  window->finishButton()->click();
  EXPECT_TRUE(std::filesystem::exists(loginEntry));
}

TEST_F(WelcomeTest, GrantingRemindersTurnsTheCardAndTheButton) {
  provider->permission = PermissionState::notRequested;
  make();
  auto* window = open();
  auto* card = window->remindersCard();
  ASSERT_TRUE(test::waitUntil([&] { return !card->allowButton()->isHidden(); }));
  EXPECT_TRUE(card->grantedLabel()->isHidden());
  // The grant is set on the provider before the click, so the request gets it as its answer.
  provider->permission = PermissionState::granted;
  card->allowButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return window->finishButton()->text() == "Get Started"; }));
  EXPECT_FALSE(card->grantedLabel()->isHidden());
  EXPECT_TRUE(card->allowButton()->isHidden());
}

// After "Don't Allow" the card offers Allow again, and once granted a way to take it back.
TEST_F(WelcomeTest, AnAnswerCanBeChangedFromTheCard) {
  provider->permission = PermissionState::denied;
  // A file-backed store lets the test read back the "reminders" answer that revoke records.
  permissions = std::make_shared<PermissionStore>(folder / "permissions.json");
  make();
  auto* window = open();
  auto* card = window->remindersCard();
  ASSERT_TRUE(test::waitUntil([&] { return !card->allowButton()->isHidden(); }));
  EXPECT_TRUE(card->revokeButton()->isHidden());
  EXPECT_EQ(window->finishButton()->text(), "Skip for Now");
  provider->permission = PermissionState::granted;
  card->allowButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !card->revokeButton()->isHidden(); }));
  EXPECT_TRUE(card->allowButton()->isHidden());
  card->revokeButton()->click();
  ASSERT_TRUE(
      test::waitUntil([&] { return permissions->state("reminders") == PermissionState::denied; }));
}

TEST_F(WelcomeTest, AlreadyGrantedReadsGetStartedFromTheStart) {
  make();  // the fake provider is granted
  // Permissions are refreshed before opening, so the label already reads "Get Started" without
  // waiting.
  run([](ServerController& c) { return c.refreshPermissions(); });
  auto* window = open();
  EXPECT_EQ(window->finishButton()->text(), "Get Started");
}

}  // namespace
}  // namespace zulmo
