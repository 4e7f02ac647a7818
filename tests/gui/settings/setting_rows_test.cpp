// The Linux-only settings on their pages: changed there, read by the providers at their next call.
#include "gui/settings/setting_rows.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <boost/asio/io_context.hpp>

#include "app/providers.h"
#include "mcpkit/integrations/intelligence/apple_intelligence_provider.h"
#include "mcpkit/integrations/notes/notes_program.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/integrations/shortcuts/shortcuts_program.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/settings/settings_fixture.h"
#include "tests/support/async.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Adds an io_context to the settings fixture, whose executor the registry's providers are given.
class SettingRowsTest : public test::SettingsFixture {
 protected:
  // The app's own providers over the test's settings.
  std::shared_ptr<ToolRegistry> registry() {
    // Each call builds a fresh registry over the test's own settings, with its disabled-tools file
    // in the test folder.
    return makeRegistry(settings, std::make_shared<DisabledToolsStore>(folder / "disabled.json"),
                        io.get_executor());
  }
  boost::asio::io_context io;
};

// For each folder setting, the test checks three steps in turn: a cancelled choice stores nothing,
// a real choice stores the folder, and the provider's next call then works in that folder.
TEST_F(SettingRowsTest, AChosenFolderIsWhereTheProviderLooksNext) {
  // Notes and shortcuts run programs found beside the app; the tests' programs live elsewhere,
  // so those two providers are built as the app builds them, with the test's program.
  auto fromSettings = [this](const SettingKey<std::filesystem::path>& key) {
    // The lambda copies the settings pointer and reads the key each time it runs, so the runner
    // sees a folder chosen after the provider was built.
    return [settings = settings, &key] { return settings->get(key); };
  };
  const struct {
    const char* integration;
    const SettingKey<std::filesystem::path>& key;
    std::function<std::shared_ptr<ToolProvider>()> make;
    // Puts what the call should find in the chosen folder, if anything.
    std::function<void(const std::filesystem::path&)> prepare;
    const char* tool;
    JSONObject arguments;
    // What the answer or the folder shows when the call went there.
    std::function<void(const std::filesystem::path&, const std::string&)> check;
  } cases[] = {
      {"reminders", VdirRemindersBackend::rootKey,
       [&] { return registry()->provider("reminders"); }, nullptr, "add_reminder",
       JSONObject{{"title", JSONValue(std::string("Water the plants"))}},
       [](const std::filesystem::path& chosen, const std::string&) {
         // Reminders: the added reminder must leave at least one entry in the chosen folder.
         EXPECT_TRUE(std::filesystem::is_directory(chosen));
         EXPECT_FALSE(std::filesystem::is_empty(chosen));
       }},
      {"notes", NotesProgram::storeKey,
       [&] {
         return std::make_shared<NotesProvider>(
             NotesProgram::runner(ZULMO_NOTES_PROGRAM, fromSettings(NotesProgram::storeKey)),
             NotesProvider::storedDefaultFolder(settings));
       },
       nullptr, "create_note",
       JSONObject{{"title", JSONValue(std::string("Shopping"))},
                  {"body", JSONValue(std::string("Milk"))}},
       [](const std::filesystem::path& chosen, const std::string&) {
         // Notes: searches the whole chosen tree for an entry whose name starts with the note's
         // title.
         bool found = false;
         for (const auto& entry : std::filesystem::recursive_directory_iterator(chosen)) {
           found = found || entry.path().filename().string().starts_with("Shopping");
         }
         EXPECT_TRUE(found);
       }},
      {"shortcuts", ShortcutsProgram::folderKey,
       [&] {
         return std::make_shared<ShortcutsProvider>(ShortcutsProgram::runner(
             ZULMO_SHORTCUTS_PROGRAM, fromSettings(ShortcutsProgram::folderKey)));
       },
       [](const std::filesystem::path& chosen) {
         // Shortcuts: an owner-executable script is put in the folder before it is chosen, and
         // list_shortcuts must name it.
         std::filesystem::create_directories(chosen);
         test::writeText(chosen / "Say Hello", "#!/bin/sh\necho hello\n");
         std::filesystem::permissions(chosen / "Say Hello", std::filesystem::perms::owner_all);
       },
       "list_shortcuts", JSONObject{},
       [](const std::filesystem::path&, const std::string& answer) {
         EXPECT_NE(answer.find("Say Hello"), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.integration);
    // The provider is built before any folder is chosen, so a passing call shows the setting is
    // read at call time, not at construction.
    auto tools = c.make();
    ASSERT_NE(tools, nullptr);
    FolderSettingRow row(context(), c.key, QStringLiteral("Choose the folder"),
                         [](const QUrl&) { return true; });
    // Until something is chosen, the row shows the key's fallback folder.
    EXPECT_EQ(row.shownFolder(), QString::fromStdString(c.key.fallback().string()));

    // Cancelled: nothing changes.
    chosenFolder.reset();
    // The fixture's folder prompt counts its calls and returns chosenFolder, so an empty optional
    // acts as a cancelled dialog.
    const int dialogs = folderDialogs;
    row.chooseButton()->click();
    EXPECT_EQ(folderDialogs, dialogs + 1);
    // Checking the raw value shows that nothing was stored, not even the fallback.
    EXPECT_FALSE(settings->value(c.key.name()));

    // Each integration gets its own folder under "elsewhere". For reminders and notes it does not
    // exist yet, so the call must cope with a missing folder.
    chosenFolder = folder / "elsewhere" / c.integration;
    if (c.prepare) c.prepare(*chosenFolder);
    row.chooseButton()->click();
    EXPECT_EQ(row.shownFolder(), QString::fromStdString(chosenFolder->string()));
    EXPECT_EQ(settings->get(c.key), *chosenFolder);
    const auto result = test::runTask(tools->call(c.tool, c.arguments));
    ASSERT_NE(result.firstText(), nullptr);
    // The text is asserted non-null first, because the failure message dereferences it.
    ASSERT_FALSE(result.failed()) << *result.firstText();
    c.check(*chosenFolder, *result.firstText());
  }
}

// With the setting pointing at a missing folder, Open creates the folder and hands its file URL to
// the opener. When the opener reports failure, the row's problem text names the folder.
TEST_F(SettingRowsTest, OpenFolderMakesAMissingFolderAndOpensIt) {
  const auto target = folder / "made-on-open";
  // set gives an empty, false result on success, so this assertion is that the write succeeded.
  ASSERT_FALSE(settings->set(VdirRemindersBackend::rootKey, target));
  std::vector<QUrl> opened;
  bool opens = true;
  FolderSettingRow row(context(), VdirRemindersBackend::rootKey, QStringLiteral("Choose"),
                       [&](const QUrl& url) {
                         opened.push_back(url);
                         return opens;
                       });
  row.openButton()->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(target.string())));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_TRUE(row.problem().isEmpty());
  opens = false;
  row.openButton()->click();
  EXPECT_TRUE(row.problem().contains(QString::fromStdString(target.string())));
}

TEST_F(SettingRowsTest, ModelAddressIsCheckedOnEntryAndReadByTheProvider) {
  std::vector<ModelAvailability> answers;
  int probes = 0;
  LocalModelRow row(context(), [&](std::function<void(ModelAvailability)> done) {
    ++probes;
    // The probe answers at once through done: with the last queued availability, or "other" while
    // none is queued.
    done(answers.empty() ? ModelAvailability::other : answers.back());
  });
  auto enter = [&](const QString& text) {
    row.addressField()->setText(text);
    // The row acts on editingFinished, which setText does not emit, so the test emits it as if the
    // user left the field.
    emit row.addressField()->editingFinished();
  };
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"http://192.168.1.20:8080", false},  // another machine
      {"https://127.0.0.1:8080", false},    // not plain http on loopback
      {"ftp://localhost", false},
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:11434/v1", true},
      {"http://localhost:11434", true},
      {"", true},  // no model
  };
  for (const auto& c : cases) {
    const auto before = settings->get(AppleIntelligenceProvider::modelURLKey);
    enter(QString::fromUtf8(c.text));
    if (c.taken) {
      EXPECT_TRUE(row.refusal().isEmpty()) << c.text;
      EXPECT_EQ(settings->get(AppleIntelligenceProvider::modelURLKey), c.text);
    } else {
      EXPECT_FALSE(row.refusal().isEmpty()) << c.text;
      EXPECT_EQ(settings->get(AppleIntelligenceProvider::modelURLKey), before) << c.text;
    }
  }

  // The status says whether the server answers, asked again after each change.
  answers.push_back(ModelAvailability::available);
  const int before = probes;
  enter(QStringLiteral("http://127.0.0.1:9"));
  // Each accepted entry probes the server exactly once, and the status line shows that answer.
  EXPECT_EQ(probes, before + 1);
  EXPECT_EQ(row.status(),
            localModelStatus(ModelAvailability::available, QStringLiteral("http://127.0.0.1:9")));

  // The provider's next call goes to the address set here: port 9 refuses, so the call says
  // nothing answers rather than that nothing is set up.
  auto tools = registry();
  const auto result = test::runTask(
      tools->provider("appleintelligence")
          ->call("ask_on_device_ai", JSONObject{{"prompt", JSONValue(std::string("Hello"))}}));
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.firstText()->find(AppleIntelligenceProvider::kNotSetUp), std::string::npos)
      << *result.firstText();
  // Clearing the field unsets the address, so the next call reports that nothing is set up.
  enter(QString());
  const auto unset = test::runTask(
      tools->provider("appleintelligence")
          ->call("ask_on_device_ai", JSONObject{{"prompt", JSONValue(std::string("Hello"))}}));
  EXPECT_NE(unset.firstText()->find(AppleIntelligenceProvider::kNotSetUp), std::string::npos)
      << *unset.firstText();
}

}  // namespace
}  // namespace zulmo
