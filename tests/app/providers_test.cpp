/*
 * Checks how the app assembles its integrations. makeRegistry must build every provider in one
 * fixed order with no tool name offered twice, and earlierUse must tell, for reminders and notes,
 * whether an earlier run served an app that integration's data and left its store behind, judged
 * from the activity log and the folders under the configured roots.
 */
#include "app/providers.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "mcpkit/activity/audit_log.h"
#include "mcpkit/integrations/notes/notes_program.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/settings.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

TEST(MakeRegistry, EveryProviderInTheControllersOrder) {
  test::TempDir folder;
  boost::asio::io_context io;
  const auto registry = makeRegistry(std::make_shared<const Settings>(folder / "settings.json"),
                                     nullptr, io.get_executor());
  std::vector<std::string> names;
  for (const auto& provider : registry->providers()) names.push_back(provider->name());
  // The whole list is compared, so a provider that is missing, added or moved fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"reminders", "notes", "health", "appleintelligence",
                                             "shortcuts", "location", "awake", "system", "network",
                                             "notifications", "apps"}));
  EXPECT_EQ(registry->toolNames("appleintelligence"), std::vector<std::string>{"ask_on_device_ai"});
  EXPECT_EQ(registry->toolNames("location"), std::vector<std::string>{"mac_location"});
  // No tool name is offered twice.
  std::set<std::string> tools;
  // insert reports false for a name already in the set, and the failure names the duplicate.
  for (const auto& tool : registry->tools())
    EXPECT_TRUE(tools.insert(tool.name).second) << tool.name;
}

// What an earlier Zulmo left behind in a data folder: apps were served the integration's data (the
// activity record has a call of its tools that went through) and its folder holds what it made.
TEST(EarlierUse, ServedAndTheStoreIsThere) {
  // Which tool calls a case writes to the activity log before earlierUse looks.
  enum Served { nothing, refused, otherTools, both };
  struct Case {
    const char* label;
    Served served;
    std::vector<std::string> reminders;  // folders made under the reminders root
    std::vector<std::string> notes;      // folders made under the notes store
    bool remindersUsed;
    bool notesUsed;
  };
  // A store counts as used only when a call of that integration's own tools succeeded and a
  // visible, named folder sits under its root. An empty folder name makes only the root itself,
  // and a dot folder alone does not count.
  const Case cases[] = {
      {"fresh", nothing, {}, {}, false, false},
      {"folders of another app, nothing served", nothing, {"Groceries"}, {"Notes"}, false, false},
      // Calls refused before an answer are no use of the data.
      {"only refused calls", refused, {"Reminders"}, {"Notes"}, false, false},
      {"only other tools served", otherTools, {"Reminders"}, {"Notes"}, false, false},
      {"served, no folders", both, {}, {}, false, false},
      {"served, empty roots", both, {""}, {""}, false, false},
      {"served, a hidden folder only", both, {".sync"}, {}, false, false},
      {"served, lists and notes", both, {"Reminders"}, {"Notes"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir root;
    const auto paths = AppPaths::under(root.path());
    auto settings = std::make_shared<Settings>(paths.settings());
    // set returns an error code that is empty when the value was saved; both stores go under the
    // case's own temporary root.
    ASSERT_FALSE(settings->set(VdirRemindersBackend::rootKey, root / "vdir"));
    ASSERT_FALSE(settings->set(NotesProgram::storeKey, root / "notes"));
    // The data folder is made first so the activity log can be written there.
    std::filesystem::create_directories(paths.data);
    {
      // The log is closed at the end of this block, before earlierUse reads its file.
      AuditLog log(paths.audit());
      // Every case's log holds a note that is not a tool call, so such notes must never count as
      // use.
      log.note("pause");
      const auto refusal = ToolResult::failure("Zulmo does not have permission.");
      if (c.served == refused) {
        log.record("Claude", "add_reminder", {}, refusal, std::nullopt);
        log.record("Claude", "create_note", {}, refusal, std::nullopt);
      }
      // A successful call of another integration's tool, written in every case except the first.
      if (c.served != nothing) log.record("Claude", "mac_status", {}, ToolResult::text("up"), {});
      if (c.served == both) {
        log.record("Claude", "add_reminder", {}, ToolResult::text("Added."), std::nullopt);
        log.record("Claude", "create_note", {}, ToolResult::text("Made."), std::nullopt);
      }
    }
    for (const auto& folder : c.reminders)
      std::filesystem::create_directories(root / "vdir" / folder);
    for (const auto& folder : c.notes) std::filesystem::create_directories(root / "notes" / folder);
    // earlierUse gives a map from integration name to a check that runs when called; at throws if
    // either name is missing.
    const auto checks = earlierUse(paths, settings);
    EXPECT_EQ(checks.at("reminders")(), c.remindersUsed);
    EXPECT_EQ(checks.at("notes")(), c.notesUsed);
  }
}

}  // namespace
}  // namespace zulmo
