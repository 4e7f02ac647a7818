/*
 * Exercises IntegrationDetail, the settings page for one integration, against the test fixture's
 * controller bridge, fake provider and stores. Each fixture test first sets provider or store
 * state and calls make(). It then builds a page and either waits with test::waitUntil for
 * controller state that arrives later, or drives a control and checks what reached the settings,
 * permission or peer store. Widgets are reached through the page's accessors, by control label, or
 * with findChild. The last three tests need no fixture and check the integration catalog and the
 * free functions used when pairing nearby computers.
 */
#include "gui/settings/integration_detail.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>

#include "gui/kit/controller_bridge.h"
#include "gui/kit/copy_button.h"
#include "gui/settings/integrations/nearby_computers.h"
#include "mcpkit/integrations/awake/awake_provider.h"
#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/system/system_controls_provider.h"
#include "mcpkit/mesh/peer_address.h"
#include "mcpkit/mesh/peer_store.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/settings/settings_fixture.h"
#include "tests/support/mcp_client.h"

namespace zulmo {
namespace {

using IntegrationDetailTest = test::SettingsFixture;

// Copies the catalog entry with this id so a test can alter its own copy; an unknown id throws, so
// a misspelled id fails the test instead of yielding an empty integration.
Integration integration(const std::string& id) {
  for (const auto& i : Integration::all()) {
    if (i.id == id) return i;
  }
  throw std::logic_error("no integration " + id);
}

TEST_F(IntegrationDetailTest, PermissionViewAndPickerFollowThePermission) {
  // Allow until granted (a refusal too can be changed here), then "Don't Allow Apps"; the folder
  // is opened from the Folder section, not from the permission line.
  const struct {
    PermissionState state;
    QString text;
    // Whether the Allow button, the Don't Allow Apps button and the list picker should be visible
    // in that state; only granted flips all three.
    bool allow, revoke, picker;
  } cases[] = {
      {PermissionState::notRequested, "Not requested", true, false, false},
      {PermissionState::notApplicable, "Not needed", true, false, false},
      {PermissionState::denied, "Denied", true, false, false},
      {PermissionState::granted, "Granted", false, true, true},
  };
  // The bridge is made once, and each case only changes the fake provider's answer and builds a
  // new page, so nothing carries over from the previous case's page.
  make();
  for (const auto& c : cases) {
    provider->permission = c.state;
    IntegrationDetail page(*bridge, context(), integration("reminders"));
    // The permission reaches the page after construction, so the buttons are checked only once its
    // text has settled; the streamed text names the failing case.
    ASSERT_TRUE(test::waitUntil([&] { return page.permissionText() == c.text; }))
        << c.text.toStdString();
    EXPECT_EQ(!page.allowButton()->isHidden(), c.allow) << c.text.toStdString();
    EXPECT_EQ(!page.revokeButton()->isHidden(), c.revoke) << c.text.toStdString();
    // This integration copy has no privacySettings, so the Open Privacy Settings link stays hidden
    // in every state.
    EXPECT_TRUE(page.settingsLink()->isHidden()) << c.text.toStdString();
    // isVisibleTo(&page) is used because the page is never shown, so isVisible would be false for
    // every case; it tells whether the picker would be visible with the page.
    EXPECT_EQ(page.control<QComboBox>("Add new reminders to")->isVisibleTo(&page), c.picker)
        << c.text.toStdString();
  }
  // Pages without a permission show none.
  IntegrationDetail health(*bridge, context(), integration("health"));
  // Health carries no permission, as the catalog test below also checks, so its text is empty and
  // no allow button exists at all: nullptr rather than a hidden button.
  EXPECT_EQ(health.permissionText(), "");
  EXPECT_EQ(health.allowButton(), nullptr);
}

// Where the desktop keeps the answer (the location), its privacy settings are where it is taken
// back or given again; there is no "Don't Allow Apps" of Zulmo's own.
TEST_F(IntegrationDetailTest, TheDesktopsAnswerIsChangedInItsPrivacySettings) {
  Integration privacy = integration("reminders");
  // Giving the copy a privacySettings function is what moves the answer's changing to the
  // desktop's settings.
  privacy.privacySettings = [](const Settings&) { return QUrl("settings://privacy"); };
  const struct {
    PermissionState state;
    bool link;
  } cases[] = {
      {PermissionState::notRequested, false},
      {PermissionState::denied, true},
      {PermissionState::granted, true},
  };
  make();
  for (const auto& c : cases) {
    provider->permission = c.state;
    IntegrationDetail page(*bridge, context(), privacy);
    // Compares against the label that the free function permissionText gives for the state, rather
    // than repeating the strings of the previous test.
    ASSERT_TRUE(test::waitUntil([&] { return page.permissionText() == permissionText(c.state); }));
    // The link shows only once the desktop has been asked: hidden while notRequested, shown for
    // denied and granted.
    EXPECT_EQ(!page.settingsLink()->isHidden(), c.link) << static_cast<int>(c.state);
    EXPECT_TRUE(page.revokeButton()->isHidden());
    // The link's text is HTML, so it is reduced to plain text before comparing.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(page.settingsLink()->text()).toPlainText(),
              "Open Privacy Settings");
  }
}

TEST_F(IntegrationDetailTest, DontAllowAppsStoresTheRefusal) {
  provider->permission = PermissionState::granted;
  // A PermissionStore on a file in the test folder is created before make(), so the refusal can be
  // read back from it afterwards.
  permissions = std::make_shared<PermissionStore>(folder / "permissions.json");
  // ASSERT_FALSE expects set to report nothing here; the stored answer starts as granted so the
  // click has something to change.
  ASSERT_FALSE(permissions->set("reminders", PermissionState::granted));
  make();
  IntegrationDetail page(*bridge, context(), integration("reminders"));
  // The revoke button is shown only once granted has been read, so the click waits for it.
  ASSERT_TRUE(test::waitUntil([&] { return !page.revokeButton()->isHidden(); }));
  QTest::mouseClick(page.revokeButton(), Qt::LeftButton);
  ASSERT_TRUE(
      test::waitUntil([&] { return permissions->state("reminders") == PermissionState::denied; }));
}

TEST_F(IntegrationDetailTest, AllowingShowsThePickerAndAskTheAppStoresEmptyText) {
  provider->permission = PermissionState::notRequested;
  make();
  (void)settings->set(RemindersProvider::defaultListKey, std::string("Groceries"));
  IntegrationDetail page(*bridge, context(), integration("reminders"));
  ASSERT_TRUE(test::waitUntil([&] { return page.permissionText() == "Not requested"; }));
  // The provider answers granted from now on, so the Allow click ends with the permission granted
  // and the picker shown.
  provider->permission = PermissionState::granted;
  QTest::mouseClick(page.allowButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return page.permissionText() == "Granted"; }));
  auto* picker = page.control<QComboBox>("Add new reminders to");
  EXPECT_TRUE(picker->isVisibleTo(&page));
  // A stored list that is none of the choices selects none.
  EXPECT_EQ(picker->currentIndex(), -1);
  EXPECT_EQ(picker->itemText(0), "Ask the app to choose");
  // Index 0 is the Ask the app to choose entry; activating it stores an empty string rather than
  // removing the setting.
  emit picker->activated(0);
  EXPECT_EQ(settings->value("remindersDefaultList"), nlohmann::json(""));
}

TEST_F(IntegrationDetailTest, ThePickerOffersTheChoicesTheControllerKeeps) {
  provider->permission = PermissionState::granted;
  provider->choices = {"Groceries", "Work"};
  make();
  (void)settings->set(RemindersProvider::defaultListKey, std::string("Work"));
  IntegrationDetail page(*bridge, context(), integration("reminders"));
  auto* picker = page.control<QComboBox>("Add new reminders to");
  // Showing the page reads the choices afresh, through the controller.
  ASSERT_TRUE(test::waitUntil([&] { return picker->count() == 3; }));
  EXPECT_EQ(picker->itemText(1), "Groceries");
  // The stored Work is found among the choices and selected.
  EXPECT_EQ(picker->currentText(), "Work");
  emit picker->activated(1);
  // Activating index 1 writes Groceries to the setting at once, with no wait.
  EXPECT_EQ(settings->get(RemindersProvider::defaultListKey), "Groceries");
}

TEST_F(IntegrationDetailTest, StayAwakeAndSystemDefaults) {
  make();
  (void)settings->set(AwakeProvider::defaultMinutesKey, std::int64_t{45});
  IntegrationDetail awake(*bridge, context(), integration("awake"));
  auto* length = awake.control<QComboBox>("Stay awake for");
  EXPECT_EQ(length->currentIndex(), -1);
  EXPECT_EQ(settings->get(AwakeProvider::defaultMinutesKey), 45);
  // Index 2 of the list stores 120 minutes.
  emit length->activated(2);
  EXPECT_EQ(settings->get(AwakeProvider::defaultMinutesKey), 120);
  // Each page holds only its own integration's controls: control() gives nullptr for a label that
  // belongs to another page.
  EXPECT_EQ(awake.control<QCheckBox>("Allow restart and shutdown"), nullptr);

  IntegrationDetail system(*bridge, context(), integration("system"));
  auto* shutdown = system.control<QCheckBox>("Allow restart and shutdown");
  EXPECT_FALSE(shutdown->isChecked());
  shutdown->click();
  // The check box starts unchecked and one click stores allowShutdown as true.
  EXPECT_TRUE(settings->get(SystemControlsProvider::allowShutdownKey));
  EXPECT_EQ(system.control<QComboBox>("Stay awake for"), nullptr);
}

TEST_F(IntegrationDetailTest, ATurnedOffToolIsGoneFromToolsList) {
  make();
  // The server is started through the controller so tools/list can be asked over HTTP.
  run([](ServerController& c) { return c.start(); });
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().isRunning; }));
  const auto& endpoint = bridge->snapshot().endpoint;
  // The port is the number after the last colon of the endpoint, e.g. an endpoint ending in :5123
  // gives 5123; rfind keeps any earlier colon in the address from being taken.
  const auto listening =
      static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
  // Asks the running server for its tool names with the bridge's current token, in the order the
  // reply lists them.
  const auto listed = [&] {
    std::vector<std::string> names;
    const auto reply =
        test::postMCP(listening, bridge->snapshot().token, test::rpcRequest("tools/list"));
    const auto message = reply.message();
    for (const auto& tool : message["result"]["tools"]) names.push_back(tool["name"]);
    return names;
  };
  // Both reminders tools are on to begin with.
  ASSERT_EQ(listed(), (std::vector<std::string>{"add_reminder", "list_reminders"}));

  auto page = std::make_unique<IntegrationDetail>(*bridge, context(), integration("reminders"));
  ASSERT_EQ(page->toolSwitches().size(), 2u);
  EXPECT_EQ(page->toolSwitches()[0]->text(), "Add reminder");
  // The accessible name reads as a sentence, built as toolSwitchAccessibleName is checked to build
  // it at the end of this file.
  EXPECT_EQ(page->toolSwitches()[0]->accessibleName(), "Let apps add reminder");
  page->toolSwitches()[0]->click();
  // The page follows the controller's copy, which arrives after the registry changed.
  ASSERT_TRUE(test::waitUntil([&] {
    // Both conditions are awaited together, so the switch is checked only once the snapshot
    // already holds the change.
    return bridge->snapshot().disabledTools.contains("add_reminder") &&
           !page->toolSwitches()[0]->isChecked();
  }));
  // The server's own tools/list drops the tool, so the switch changes what apps can call and not
  // only how the page looks.
  EXPECT_EQ(listed(), (std::vector<std::string>{"list_reminders"}));
  EXPECT_FALSE(page->toolSwitches()[0]->isChecked());
  EXPECT_TRUE(page->toolSwitches()[1]->isChecked());

  // A page built again shows what the store keeps.
  page = std::make_unique<IntegrationDetail>(*bridge, context(), integration("reminders"));
  EXPECT_FALSE(page->toolSwitches()[0]->isChecked());
  EXPECT_TRUE(page->toolSwitches()[1]->isChecked());
}

TEST_F(IntegrationDetailTest, TryItCopiesTheSentenceWithoutTheMarks) {
  make();
  IntegrationDetail page(*bridge, context(), integration("location"));
  // The page shows the sample sentence with its curly quotation marks.
  EXPECT_EQ(page.sampleText(), "“Where is my computer right now?”");
  auto* copy = page.findChild<CopyButton*>();
  EXPECT_EQ(copy->accessibleName(), "Copy this to try Location");
  QTest::mouseClick(copy, Qt::LeftButton);
  // The clipboard receives the sentence with the marks removed.
  EXPECT_EQ(QApplication::clipboard()->text(), "Where is my computer right now?");
}

TEST_F(IntegrationDetailTest, NearbyMacPageIsBuiltWithItsEmptyList) {
  make();
  IntegrationDetail page(*bridge, context(), integration("mesh"));
  // With no peers stored and nothing discovered, the list shows its one empty-state row.
  EXPECT_TRUE(page.sections<NearbyComputersSections>()->rows().contains(
      "No other computers found on this network yet."));
}

// The paired computer's address is not one a key may go to, so it is listed to be paired again:
// unpairing it empties both lists, which must still reach the page.
TEST_F(IntegrationDetailTest, NearbyPageFollowsThePairedListAndUnpairs) {
  // One computer is paired in peers.json before make(); ASSERT_FALSE expects pair to report
  // nothing.
  ASSERT_FALSE(
      PeerStore::pair({"studio", "https://studio.example/mcp", "k"}, folder / "peers.json"));
  make();
  IntegrationDetail page(*bridge, context(), integration("mesh"));
  auto* nearby = page.sections<NearbyComputersSections>();
  page.show();  // looking starts with the page on screen, and reads the list afresh
  ASSERT_TRUE(test::waitUntil([&] { return nearby->rows().contains("studio"); }));
  EXPECT_FALSE(nearby->rows().contains("No other computers found on this network yet."));
  EXPECT_FALSE(nearby->useSwitch()->isChecked());  // off by default

  QPushButton* unpair = nullptr;
  // Unpair buttons are found by their text; the last match is kept, and with one paired computer
  // there is one.
  for (auto* button : page.findChildren<QPushButton*>()) {
    if (button->text() == "Unpair") unpair = button;
  }
  ASSERT_NE(unpair, nullptr);
  // While the integration is off, what depends on it waits.
  EXPECT_FALSE(unpair->isEnabled());
  EXPECT_FALSE(nearby->advertiseSwitch()->isEnabled());
  // The note about not being announced stays hidden while the integration is off.
  EXPECT_TRUE(nearby->unannouncedNote()->isHidden());

  // The integration's switch reaches the controller and the tools behind it.
  nearby->useSwitch()->click();
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().meshEnabled; }));
  ASSERT_TRUE(test::waitUntil([&] { return unpair->isEnabled(); }));
  EXPECT_TRUE(nearby->advertiseSwitch()->isEnabled());
  // Announcing needs a public address, which this computer has not.
  EXPECT_FALSE(nearby->unannouncedNote()->isHidden());

  // After unpairing, the page must show the empty-list row again, and the peers file must hold no
  // peer.
  QTest::mouseClick(unpair, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil(
      [&] { return nearby->rows().contains("No other computers found on this network yet."); }));
  EXPECT_TRUE(PeerStore::load(folder / "peers.json").empty());
  // Hidden before the page goes out of scope, undoing the show() above.
  page.hide();
}

TEST_F(IntegrationDetailTest, ToolSwitchesWaitForTheirIntegrationToBeOn) {
  make();
  Integration switchable = integration("reminders");
  // isOn is replaced so the tool switches depend on meshEnabled, a value the test can change
  // through the bridge.
  switchable.isOn = [](const ControllerSnapshot& s) { return s.meshEnabled; };
  IntegrationDetail page(*bridge, context(), switchable);
  ASSERT_FALSE(page.toolSwitches().empty());
  // meshEnabled starts off here, so every switch is disabled.
  for (auto* toggle : page.toolSwitches()) EXPECT_FALSE(toggle->isEnabled());
  // The act call sets meshEnabled on; the page follows the snapshot that comes back, hence the
  // wait.
  bridge->act({"face", "set", "meshEnabled", "on"});
  ASSERT_TRUE(test::waitUntil([&] { return page.toolSwitches().front()->isEnabled(); }));
  for (auto* toggle : page.toolSwitches()) EXPECT_TRUE(toggle->isEnabled());
}

TEST(IntegrationCatalog, NamesAndLabels) {
  // The catalog holds 12 entries, with mesh last.
  ASSERT_EQ(Integration::all().size(), 12u);
  EXPECT_EQ(Integration::all().back().id, "mesh");
  EXPECT_EQ(Integration::activeWithId("mesh")->name, "Nearby Computers");
  EXPECT_EQ(Integration::activeWithId("network")->name, "Wi-Fi & Processes");
  EXPECT_EQ(toolSwitchAccessibleName("ask_on_device_ai"), "Let apps ask on-device ai");
  // Exactly reminders, notes and location carry a permission function; every other entry has none.
  for (const auto& i : Integration::all()) {
    EXPECT_EQ(static_cast<bool>(i.permission),
              i.id == "reminders" || i.id == "notes" || i.id == "location")
        << i.id;
  }
}

TEST(NearbyMacs, PairedNamesHideDiscoveredOnesAndKeysAreTrimmed) {
  // The discovered Studio is dropped because studio is paired, though the case differs; Laptop
  // stays among the unpaired.
  const auto rows = nearbyMacRows({"studio"}, {"Studio", "Laptop"});
  EXPECT_EQ(rows.paired, std::vector<std::string>{"studio"});
  EXPECT_EQ(rows.unpaired, std::vector<std::string>{"Laptop"});
  // Spaces, tabs and newlines are trimmed from both ends; a key of only whitespace gives nullopt
  // rather than an empty string.
  EXPECT_EQ(pairingKey("  abc123 \n"), "abc123");
  EXPECT_EQ(pairingKey(" \t\n "), std::nullopt);
}

// The pairing dialog shows what will be saved before anything is.
TEST(NearbyMacs, ThePairingDialogShowsTheAddressThatWillBeSaved) {
  const auto code = QString::fromStdString(
      encodePairingCode({"Studio", "https://studio.example.org/mcp", std::string(64, 'a')}));
  // The summary is checked against the name typed for the computer; studio matches the code's
  // Studio despite the case.
  const auto shown = pairingSummary(code, QStringLiteral("studio"));
  EXPECT_TRUE(shown.usable);
  EXPECT_EQ(shown.text, "Will be saved: Studio at https://studio.example.org/mcp");
  // A typed name that differs from the code's makes the summary unusable.
  EXPECT_FALSE(pairingSummary(code, QStringLiteral("Attic")).usable);
  EXPECT_FALSE(pairingSummary(QString(64, 'a'), QStringLiteral("Studio")).usable);  // a bare key
  // An empty code is unusable as well.
  EXPECT_FALSE(pairingSummary(QString(), QStringLiteral("Studio")).usable);
}

}  // namespace
}  // namespace zulmo
