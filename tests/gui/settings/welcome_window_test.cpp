#include "gui/settings/welcome_window.h"

#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>

#include "app/app_settings.h"
#include "gui/kit/controller_bridge.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/settings/settings_fixture.h"

namespace zulmo {
namespace {

class WelcomeTest : public test::SettingsFixture {
 protected:
  WelcomeWindow* open() {
    auto* window = WelcomeWindow::open(*bridge, context());
    EXPECT_TRUE(window->isVisible());
    return window;
  }
  bool onboarded() const { return settings->get(AppSettings::didOnboard); }
};

TEST_F(WelcomeTest, FirstLaunchRegistersTheLoginItemAndFinishes) {
  provider->permission = PermissionState::notRequested;
  make();
  EXPECT_TRUE(WelcomeWindow::mustShowAtLaunch(*settings));
  QPointer<WelcomeWindow> window = open();
  EXPECT_TRUE(window->loginSwitch()->isChecked());
  ASSERT_TRUE(test::waitUntil([&] { return window->finishButton()->text() == "Skip for Now"; }));
  // Return presses the finishing button.
  QTest::keyClick(window.data(), Qt::Key_Return);
  EXPECT_TRUE(std::filesystem::exists(loginEntry));
  EXPECT_TRUE(onboarded());
  EXPECT_FALSE(WelcomeWindow::mustShowAtLaunch(*settings));
  ASSERT_TRUE(test::waitUntil([&] { return window.isNull(); }));
}

TEST_F(WelcomeTest, AFailedRegistrationKeepsTheWindowUntilTheSwitchIsOff) {
  make();
  std::ofstream(folder / "autostart") << "not a folder";
  auto* window = open();
  window->finishButton()->click();
  EXPECT_FALSE(window->loginError().isEmpty());
  EXPECT_FALSE(onboarded());
  EXPECT_TRUE(window->isVisible());

  window->loginSwitch()->click();
  EXPECT_FALSE(window->loginSwitch()->isChecked());
  window->finishButton()->click();
  EXPECT_TRUE(onboarded());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WelcomeTest, SwitchOffLeavesAnExistingLoginItemAlone) {
  make();
  std::filesystem::create_directories(loginEntry.parent_path());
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
  provider->permission = PermissionState::granted;
  card->allowButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return window->finishButton()->text() == "Get Started"; }));
  EXPECT_FALSE(card->grantedLabel()->isHidden());
  EXPECT_TRUE(card->allowButton()->isHidden());
}

TEST_F(WelcomeTest, DeniedRemindersOfferSettingsAndSkip) {
  provider->permission = PermissionState::denied;
  make();
  auto* window = open();
  ASSERT_TRUE(
      test::waitUntil([&] { return !window->remindersCard()->settingsLink()->isHidden(); }));
  // It opens the folder the reminders are kept in.
  EXPECT_EQ(QTextDocumentFragment::fromHtml(window->remindersCard()->settingsLink()->text())
                .toPlainText(),
            "Open Folder");
  EXPECT_EQ(window->finishButton()->text(), "Skip for Now");
}

TEST_F(WelcomeTest, AlreadyGrantedReadsGetStartedFromTheStart) {
  make();  // the fake provider is granted
  run([](ServerController& c) { return c.refreshPermissions(); });
  auto* window = open();
  EXPECT_EQ(window->finishButton()->text(), "Get Started");
}

}  // namespace
}  // namespace zulmo
