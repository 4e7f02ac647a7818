/*
 * Tests AppsProvider through fakes of its two sources. FakeCatalog serves a fixed list of desktop
 * entries and records every launch, and FakeRunning serves running instances and records every
 * quit request by pid. Fixture builds the provider from both fakes and runs each asynchronous tool
 * call to completion with test::runTask. Each test fills the fakes' fields, calls one tool, and
 * then checks the failure flag, the first text of the result and what the fakes recorded.
 */
#include "mcpkit/integrations/apps/apps_provider.h"

#include <map>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/support/async.h"

namespace zulmo {
namespace {

// launched is mutable because launch is const. The id is recorded before launchError is returned,
// so a failed launch still shows up as attempted.
struct FakeCatalog : AppCatalog {
  std::vector<DesktopEntry> list;
  std::optional<std::string> launchError;
  mutable std::vector<std::string> launched;

  std::vector<DesktopEntry> entries() const override { return list; }
  std::optional<std::string> launch(const DesktopEntry& entry) const override {
    launched.push_back(entry.id);
    return launchError;
  }
};

// requestQuit records the pid, or -1 for an instance without one, and answers from answers by that
// pid. A pid not in the map gets QuitRequest::asked.
struct FakeRunning : RunningApps {
  std::vector<RunningInstance> apps;
  mutable std::vector<std::int64_t> asked;
  std::map<std::int64_t, QuitRequest> answers;  // by pid; asked unless given

  std::vector<RunningInstance> running() const override { return apps; }
  QuitRequest requestQuit(const RunningInstance& app) const override {
    asked.push_back(app.pid.value_or(-1));
    const auto it = answers.find(app.pid.value_or(-1));
    return it == answers.end() ? QuitRequest::asked : it->second;
  }
};

// listed false marks an entry that list_apps leaves out; version stays unset unless given.
DesktopEntry entry(std::string id, std::string name, std::string path, bool listed = true,
                   std::optional<std::string> version = std::nullopt) {
  DesktopEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.path = std::move(path);
  e.listed = listed;
  e.version = std::move(version);
  return e;
}

// pid is always set here, while the name and bundle id may be absent so that the fallbacks can be
// tested.
RunningInstance instance(std::optional<std::string> name, std::optional<std::string> id,
                         std::int64_t pid, bool active = false, bool hidden = false) {
  RunningInstance app;
  app.name = std::move(name);
  app.bundleId = std::move(id);
  app.pid = pid;
  app.active = active;
  app.hidden = hidden;
  return app;
}

// The provider is built from the same shared fakes the test fills in. A fresh Fixture per case
// keeps one case's records out of the next.
struct Fixture {
  std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
  std::shared_ptr<FakeRunning> running = std::make_shared<FakeRunning>();
  AppsProvider provider{catalog, running};

  // runTask waits for the task that call returns, so the result is complete before any check runs.
  ToolResult call(const std::string& tool, JSONObject arguments = {}) {
    return test::runTask(provider.call(tool, std::move(arguments)));
  }
};

// Gives an empty string when the result has no text, so a missing text fails the comparison
// instead of dereferencing null.
std::string text(const ToolResult& result) {
  return result.firstText() ? *result.firstText() : std::string();
}

// The list mixes traps. It has an unlisted entry, a second id for an already listed file, names
// that differ only in case, and an accented first letter to test the sort order.
std::vector<DesktopEntry> someEntries() {
  return {
      entry("org.gnome.TextEditor", "Text Editor",
            "/usr/share/applications/org.gnome.TextEditor.desktop", true, "45.1"),
      entry("firefox-esr", "Firefox ESR", "/usr/share/applications/firefox-esr.desktop"),
      entry("zulmo-helper", "Agent Helper", "/usr/share/applications/zulmo-helper.desktop", false),
      entry("ark", "ark", "/usr/share/applications/ark.desktop"),
      entry("ark-copy", "Ark", "/usr/share/applications/ark.desktop"),  // the same file again
      entry("ark-beta", "ARK", "/opt/ark-beta/ark.desktop"),
      entry("emacs", "Émacs", "/usr/share/applications/emacs.desktop"),
  };
}

TEST(AppsProviderTest, ListAppsLeavesOutHiddenAndRepeatedAndSortsByName) {
  Fixture f;
  f.catalog->list = someEntries();
  const auto result = f.call("list_apps");
  ASSERT_FALSE(result.failed());
  // The unlisted helper and ark-copy, a repeat of ark.desktop, are gone, and the first entry for
  // that file is the one kept. The sort ignores case, so ark and ARK come first, and the É of
  // Émacs sorts among the Es, before firefox-esr. The version key appears only on the entry that
  // has one.
  EXPECT_EQ(
      text(result),
      R"([{"bundle_id":"ark","name":"ark","path":"/usr/share/applications/ark.desktop"},)"
      R"({"bundle_id":"ark-beta","name":"ARK","path":"/opt/ark-beta/ark.desktop"},)"
      R"({"bundle_id":"emacs","name":"Émacs","path":"/usr/share/applications/emacs.desktop"},)"
      R"({"bundle_id":"firefox-esr","name":"Firefox ESR","path":"/usr/share/applications/firefox-esr.desktop"},)"
      R"({"bundle_id":"org.gnome.TextEditor","name":"Text Editor","path":"/usr/share/applications/org.gnome.TextEditor.desktop","version":"45.1"}])");
}

TEST(AppsProviderTest, ListRunningAppsNamesAndOrder) {
  Fixture f;
  f.running->apps = {instance("XTerm", "debian-xterm", 10, true),
                     instance(std::nullopt, "org.example.Viewer", 11, false, true),
                     instance(std::nullopt, std::nullopt, 12),
                     instance("firefox", "firefox-esr", 13)};
  const auto result = f.call("list_running_apps");
  ASSERT_FALSE(result.failed());
  // Sorted by displayed name without regard to case. A missing name falls back to the bundle id,
  // and with neither the name is Unknown. A missing bundle id leaves out the key, and the pid is
  // never written.
  EXPECT_EQ(
      text(result),
      R"([{"active":false,"bundle_id":"firefox-esr","hidden":false,"name":"firefox"},)"
      R"({"active":false,"bundle_id":"org.example.Viewer","hidden":true,"name":"org.example.Viewer"},)"
      R"({"active":false,"hidden":false,"name":"Unknown"},)"
      R"({"active":true,"bundle_id":"debian-xterm","hidden":false,"name":"XTerm"}])");
}

TEST(AppsProviderTest, AFrontAppTheDesktopKeepsToItselfIsNullWithTheReason) {
  Fixture f;
  auto editor = instance("Text Editor", "org.gnome.TextEditor", 10);
  // An active flag left unset is written as null, with the note carried alongside it.
  editor.active.reset();
  editor.activeNote = "GNOME Shell does not tell.";
  f.running->apps = {editor};
  const auto result = f.call("list_running_apps");
  ASSERT_FALSE(result.failed());
  EXPECT_EQ(text(result), R"([{"active":null,"bundle_id":"org.gnome.TextEditor","hidden":false,)"
                          R"("name":"Text Editor","note":"GNOME Shell does not tell."}])");
}

TEST(AppsProviderTest, LaunchAppCases) {
  struct Case {
    JSONObject arguments;
    std::optional<std::string> launchError;
    bool failed;
    std::string text;
    std::vector<std::string> launched;
  };
  const std::string noApp = "launch_app needs an \"app\" to open.";
  // A match is tried on the id, which is trimmed and stripped of a .desktop ending. It is then
  // tried on the displayed name without regard to case, where ÉMACS finds Émacs. An unlisted entry
  // matches only by id. A blank, non-string or missing app argument fails before the catalog is
  // searched, and the reply trims the name it quotes.
  const Case cases[] = {
      {{{"app", "org.gnome.TextEditor"}},
       std::nullopt,
       false,
       "Opened Text Editor.",
       {"org.gnome.TextEditor"}},
      {{{"app", " org.gnome.TextEditor.desktop\n"}},
       std::nullopt,
       false,
       "Opened Text Editor.",
       {"org.gnome.TextEditor"}},
      {{{"app", "text editor"}},
       std::nullopt,
       false,
       "Opened Text Editor.",
       {"org.gnome.TextEditor"}},
      {{{"app", "ÉMACS"}}, std::nullopt, false, "Opened Émacs.", {"emacs"}},
      // Equal names: the first in list order.
      {{{"app", "Ark"}}, std::nullopt, false, "Opened ark.", {"ark"}},
      // A hidden entry opens by its id, never by its name.
      {{{"app", "zulmo-helper"}}, std::nullopt, false, "Opened Agent Helper.", {"zulmo-helper"}},
      {{{"app", "Agent Helper"}},
       std::nullopt,
       true,
       "There is no app called \"Agent Helper\" on this computer. Try list_apps to see the names.",
       {}},
      {{{"app", "  Blender  "}},
       std::nullopt,
       true,
       "There is no app called \"Blender\" on this computer. Try list_apps to see the names.",
       {}},
      {{{"app", "firefox-esr"}},
       "No desktop session is running to show it in.",
       true,
       "Could not open that app: No desktop session is running to show it in.",
       {"firefox-esr"}},
      {{{"app", "  "}}, std::nullopt, true, noApp, {}},
      {{{"app", 7}}, std::nullopt, true, noApp, {}},
      {{}, std::nullopt, true, noApp, {}},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so launched holds only this case's launch. When launch reports an
    // error, the id is still recorded and the error text follows the fixed prefix.
    Fixture f;
    f.catalog->list = someEntries();
    f.catalog->launchError = c.launchError;
    const auto result = f.call("launch_app", c.arguments);
    EXPECT_EQ(result.failed(), c.failed) << c.text;
    EXPECT_EQ(text(result), c.text);
    EXPECT_EQ(f.catalog->launched, c.launched) << c.text;
  }
}

TEST(AppsProviderTest, QuitAppCases) {
  struct Case {
    std::vector<RunningInstance> apps;
    JSONObject arguments;
    bool failed;
    std::string text;
    std::vector<std::int64_t> asked;
    std::map<std::int64_t, QuitRequest> answers = {};
  };
  // The instances share names and ids on purpose. There are two XTerms, one instance without a
  // name, one whose name is another app's id, and three with the id zulmo, two of them with
  // mayQuit false.
  const auto xterm1 = instance("XTerm", "debian-xterm", 21);
  const auto xterm2 = instance("XTerm", "debian-xterm", 22);
  const auto editor = instance("Text Editor", "org.gnome.TextEditor", 30);
  const auto nameless = instance(std::nullopt, "org.example.Tool", 40);
  const auto idLikeName = instance("org.gnome.TextEditor", "zulmo-impostor", 50);
  auto zulmo = instance("Zulmo", "zulmo", 60);
  zulmo.mayQuit = false;
  auto zulmoNotes = instance("Zulmo", "zulmo", 61);
  zulmoNotes.mayQuit = false;
  const auto otherZulmo = instance("Zulmo", "zulmo", 62);
  const std::string noApp = "quit_app needs an \"app\" to quit.";
  const std::string notItself =
      "Zulmo does not quit itself or its own programs. To stop Zulmo, choose Quit Zulmo in its "
      "tray menu.";
  // The rules these cases fix are as follows. If every matching instance has mayQuit false, the
  // call fails and none is asked; otherwise only the instances that may quit are asked, each in
  // list order. An id match is exact and wins over a name match, which ignores case. If any
  // instance answers signalled, the reply says so. If every instance answers none, the app counts
  // as not running, even though it was asked.
  const Case cases[] = {
      // Zulmo's own instances are never asked; others of the same entry are.
      {{zulmo, zulmoNotes, editor}, {{"app", "Zulmo"}}, true, notItself, {}},
      {{zulmo, editor}, {{"app", "zulmo"}}, true, notItself, {}},
      {{zulmo, otherZulmo}, {{"app", "Zulmo"}}, false, "Asked Zulmo to quit.", {62}},
      {{editor, xterm1, xterm2}, {{"app", "xterm"}}, false, "Asked XTerm to quit.", {21, 22}},
      {{editor, xterm1, xterm2},
       {{"app", "debian-xterm"}},
       false,
       "Asked XTerm to quit.",
       {21, 22}},
      // The id is compared exactly; a name only when no id matched.
      {{editor, idLikeName},
       {{"app", "org.gnome.TextEditor"}},
       false,
       "Asked Text Editor to quit.",
       {30}},
      {{editor},
       {{"app", "ORG.GNOME.TEXTEDITOR"}},
       true,
       "\"ORG.GNOME.TEXTEDITOR\" is not running, so there is nothing to quit.",
       {}},
      {{nameless}, {{"app", "org.example.Tool"}}, false, "Asked org.example.Tool to quit.", {40}},
      {{editor},
       {{"app", " Blender\t"}},
       true,
       "\"Blender\" is not running, so there is nothing to quit.",
       {}},
      {{}, {{"app", "XTerm"}}, true, "\"XTerm\" is not running, so there is nothing to quit.", {}},
      // An app that could only be ended with a signal: the answer says so, whichever instance.
      {{xterm1, xterm2},
       {{"app", "XTerm"}},
       false,
       "XTerm offers no way to ask it to quit, so it was ended with a signal (SIGTERM): it could "
       "not ask about unsaved work.",
       {21, 22},
       {{22, QuitRequest::signalled}}},
      // Gone before it could be asked.
      {{xterm1, editor},
       {{"app", "XTerm"}},
       true,
       "\"XTerm\" is not running, so there is nothing to quit.",
       {21},
       {{21, QuitRequest::none}}},
      {{editor}, {{"app", ""}}, true, noApp, {}},
      {{editor}, {{"app", true}}, true, noApp, {}},
      {{editor}, {}, true, noApp, {}},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so asked records only the requests of this case.
    Fixture f;
    f.running->apps = c.apps;
    f.running->answers = c.answers;
    const auto result = f.call("quit_app", c.arguments);
    EXPECT_EQ(result.failed(), c.failed) << c.text;
    EXPECT_EQ(text(result), c.text);
    EXPECT_EQ(f.running->asked, c.asked) << c.text;
  }
}

TEST(AppsProviderTest, EveryToolWithNothingInstalledOrRunning) {
  // One fixture with empty fakes serves every call. An unknown tool name fails with a message that
  // names it.
  Fixture f;
  struct Case {
    const char* tool;
    JSONObject arguments;
    bool failed;
    const char* text;
  };
  const Case cases[] = {
      {"list_apps", {}, false, "[]"},
      {"list_running_apps", {}, false, "[]"},
      {"launch_app",
       {{"app", "XTerm"}},
       true,
       "There is no app called \"XTerm\" on this computer. Try list_apps to see the names."},
      {"quit_app",
       {{"app", "XTerm"}},
       true,
       "\"XTerm\" is not running, so there is nothing to quit."},
      {"open_window", {}, true, "Unknown tool \"open_window\"."},
  };
  for (const auto& c : cases) {
    const auto result = f.call(c.tool, c.arguments);
    EXPECT_EQ(result.failed(), c.failed) << c.tool;
    EXPECT_EQ(text(result), c.text) << c.tool;
  }
}

TEST(AppsProviderTest, ToolsAndHints) {
  Fixture f;
  EXPECT_EQ(f.provider.name(), "apps");
  // toolNames keeps declaration order, and tools() is indexed in that same order below.
  EXPECT_EQ(f.provider.toolNames(),
            (std::vector<std::string>{"list_apps", "list_running_apps", "launch_app", "quit_app"}));
  const auto tools = f.provider.tools();
  // The two listing tools are read-only, and launch_app sets no hint at all. quit_app is
  // destructive, with its read-only hint left unset rather than false.
  EXPECT_EQ(tools[0].annotations.readOnlyHint, true);
  EXPECT_EQ(tools[1].annotations.readOnlyHint, true);
  EXPECT_TRUE(tools[2].annotations.empty());
  EXPECT_EQ(tools[3].annotations.destructiveHint, true);
  EXPECT_FALSE(tools[3].annotations.readOnlyHint.has_value());
  // permissionState is asynchronous as well, and with these fakes it reports granted.
  EXPECT_EQ(test::runTask(f.provider.permissionState()), PermissionState::granted);
}

}  // namespace
}  // namespace zulmo
