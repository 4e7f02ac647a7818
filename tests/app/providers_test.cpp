#include "app/providers.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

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
  EXPECT_EQ(names, (std::vector<std::string>{"reminders", "notes", "health", "appleintelligence",
                                             "shortcuts", "location", "awake", "system", "network",
                                             "notifications", "apps"}));
  EXPECT_EQ(registry->toolNames("appleintelligence"), std::vector<std::string>{"ask_on_device_ai"});
  EXPECT_EQ(registry->toolNames("location"), std::vector<std::string>{"mac_location"});
  // No tool name is offered twice.
  std::set<std::string> tools;
  for (const auto& tool : registry->tools())
    EXPECT_TRUE(tools.insert(tool.name).second) << tool.name;
}

// What an earlier Zulmo left behind in a data folder: apps were served (the activity record has
// entries) and the integration's folder holds what it made.
TEST(EarlierUse, ServedAndTheStoreIsThere) {
  struct Case {
    const char* label;
    bool served;
    std::vector<std::string> reminders;  // folders made under the reminders root
    std::vector<std::string> notes;      // folders made under the notes store
    bool remindersUsed;
    bool notesUsed;
  };
  const Case cases[] = {
      {"fresh", false, {}, {}, false, false},
      {"folders of another app, nothing served", false, {"Groceries"}, {"Notes"}, false, false},
      {"served, no folders", true, {}, {}, false, false},
      {"served, empty roots", true, {""}, {""}, false, false},
      {"served, a hidden folder only", true, {".sync"}, {}, false, false},
      {"served, lists and notes", true, {"Reminders"}, {"Notes"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir root;
    const auto paths = AppPaths::under(root.path());
    auto settings = std::make_shared<Settings>(paths.settings());
    ASSERT_FALSE(settings->set(VdirRemindersBackend::rootKey, root / "vdir"));
    ASSERT_FALSE(settings->set(NotesProgram::storeKey, root / "notes"));
    std::filesystem::create_directories(paths.data);
    if (c.served) test::writeText(paths.audit(), "{}\n");
    for (const auto& folder : c.reminders)
      std::filesystem::create_directories(root / "vdir" / folder);
    for (const auto& folder : c.notes) std::filesystem::create_directories(root / "notes" / folder);
    const auto checks = earlierUse(paths, settings);
    EXPECT_EQ(checks.at("reminders")(), c.remindersUsed);
    EXPECT_EQ(checks.at("notes")(), c.notesUsed);
  }
}

}  // namespace
}  // namespace zulmo
