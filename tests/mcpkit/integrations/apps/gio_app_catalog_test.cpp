/*
 * Checks the desktop-entry catalog and its launcher using folders built in temporary directories.
 * Each catalog gets a callback that returns its data folders, earliest first, and reads the
 * applications subfolder of each. The first test expects the user copy of an id to shadow the
 * shared one and expects invalid or non-application files to be dropped. Data-folder lookup is
 * checked from the XDG variables and from the HOME fallback. LaunchTest writes a single entry and
 * checks launch's error texts, and that a started app neither writes to the test's output nor
 * stays its child.
 */
#include "mcpkit/integrations/apps/gio_app_catalog.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Prepends the group header every entry needs, and creates parent folders first so nested paths
// such as kde/tool.desktop can be written.
void writeEntry(const std::filesystem::path& file, const std::string& body) {
  std::filesystem::create_directories(file.parent_path());
  test::writeText(file, "[Desktop Entry]\n" + body);
}

// Linear search by id. Returns a pointer into `entries`, valid only while that vector lives
// unchanged, or null when no entry has the id.
const DesktopEntry* find(const std::vector<DesktopEntry>& entries, const std::string& id) {
  for (const auto& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

TEST(GioAppCatalogTest, ReadsEntriesInOrderOfPrecedence) {
  test::TempDir home;
  test::TempDir system;
  const auto user = home / "applications";
  const auto shared = system / "applications";
  writeEntry(user / "org.example.Editor.desktop",
             "Type=Application\nName=Editor (mine)\nExec=sleep 1\nX-AppImage-Version=2.1\n");
  writeEntry(shared / "org.example.Editor.desktop",
             "Type=Application\nName=Editor\nExec=sleep 1\n");
  // Hidden in the user's folder removes the id, even though the shared folder has it.
  writeEntry(user / "gone.desktop", "Type=Application\nName=Gone\nExec=sleep 1\nHidden=true\n");
  writeEntry(shared / "gone.desktop", "Type=Application\nName=Gone\nExec=sleep 1\n");
  writeEntry(shared / "helper.desktop",
             "Type=Application\nName=Helper\nExec=sleep 1\nNoDisplay=true\nVersion=1.5\n");
  writeEntry(shared / "elsewhere.desktop",
             "Type=Application\nName=Elsewhere\nExec=sleep 1\nOnlyShowIn=NoSuchDesktop;\n");
  writeEntry(shared / "kde/tool.desktop",
             "Type=Application\nName=Tool\nName[de]=Werkzeug\nExec=sleep 1\nStartupWMClass=Tool\n");
  writeEntry(shared / "link.desktop", "Type=Link\nName=Link\nURL=file:///tmp\n");
  writeEntry(shared / "missing.desktop",
             "Type=Application\nName=Missing\nExec=zulmo-no-such-program\nTryExec=zulmo-no-such-"
             "program\n");
  writeEntry(shared / "broken.desktop", "this is not a desktop entry\n");
  test::writeText(shared / "notes.txt", "not an entry");

  // The callback's order is the precedence order: home's folder comes first, so its copy of an id
  // shadows the system folder's copy.
  GioAppCatalog catalog([&] { return std::vector{home.path(), system.path()}; });
  const auto entries = catalog.entries();
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  // The expected ids show what is dropped: gone (Hidden in the user folder), link (Type=Link),
  // missing (TryExec not found), broken (no header) and notes.txt (not a .desktop file). The
  // nested kde/tool.desktop becomes kde-tool, with the subfolder joined by a dash. The user
  // folder's id is expected before the shared ones.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"org.example.Editor", "elsewhere", "helper", "kde-tool"}));

  const auto* editor = find(entries, "org.example.Editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->name, "Editor (mine)");
  // path points at the user copy, not the shared one, which confirms the shadowing.
  EXPECT_EQ(editor->path, (user / "org.example.Editor.desktop").string());
  // The app's version comes from X-AppImage-Version; the helper below shows that the Version= key
  // is not used for it.
  EXPECT_EQ(editor->version, "2.1");
  EXPECT_TRUE(editor->listed);
  // executable is the Exec program found on PATH and canonicalized, so the comparison holds even
  // where /bin is a link to /usr/bin.
  EXPECT_EQ(editor->executable, std::filesystem::canonical("/bin/sleep").string());

  const auto* helper = find(entries, "helper");
  ASSERT_NE(helper, nullptr);
  EXPECT_FALSE(helper->listed);
  EXPECT_FALSE(helper->version.has_value()) << "the entry format's version is not the app's";
  // An OnlyShowIn that names a desktop which is not running keeps the entry but marks it unlisted,
  // as NoDisplay does.
  EXPECT_FALSE(find(entries, "elsewhere")->listed);
  EXPECT_EQ(find(entries, "kde-tool")->startupWMClass, "Tool");
}

TEST(GioAppCatalogTest, DataFoldersFromTheEnvironment) {
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", "/home/ann/.data");
  // Relative and empty elements of XDG_DATA_DIRS are dropped, and a trailing slash is kept as
  // given.
  env.set("XDG_DATA_DIRS", "/usr/share:relative/share::/opt/share/");
  EXPECT_EQ(GioAppCatalog::xdgDataFolders(),
            (std::vector<std::filesystem::path>{"/home/ann/.data", "/usr/share", "/opt/share/"}));
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("XDG_DATA_DIRS", std::nullopt);
  env.set("HOME", "/home/ann");
  // Without the variables, the data home falls back to HOME/.local/share and the dirs to
  // /usr/local/share/ and /usr/share/, with trailing slashes kept.
  EXPECT_EQ(GioAppCatalog::xdgDataFolders(),
            (std::vector<std::filesystem::path>{"/home/ann/.local/share", "/usr/local/share/",
                                                "/usr/share/"}));
}

// Fixture for launch: a fresh folder for one entry, and environment changes that env_ undoes when
// each test ends.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GIO asks the session bus about launches: never let it start one.
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
    // With no Wayland socket named, DISPLAY alone decides whether a graphical session exists; each
    // test sets or clears it.
    env_.set("WAYLAND_DISPLAY", std::nullopt);
  }

  // Writes app.desktop with Type and Name already filled in, so `body` adds only Exec and similar
  // keys. It then reads the entry back through a catalog that sees only this folder. If nothing
  // was read, the size check fails and at(0) throws.
  DesktopEntry only(const std::string& body) {
    writeEntry(dir_ / "applications/app.desktop", "Type=Application\nName=App\n" + body);
    const auto entries = GioAppCatalog([this] { return std::vector{dir_.path()}; }).entries();
    EXPECT_EQ(entries.size(), 1u);
    return entries.at(0);
  }

  test::TempDir dir_;
  test::EnvGuard env_;
};

TEST_F(LaunchTest, NeedsAGraphicalSession) {
  env_.set("DISPLAY", std::nullopt);
  const auto entry = only("Exec=true\n");
  // launch answers with an error text, or with no value on success.
  EXPECT_EQ(GioAppCatalog().launch(entry), "No desktop session is running to show it in.");
}

TEST_F(LaunchTest, AnEntryRemovedMeanwhileIsAnError) {
  env_.set("DISPLAY", ":99");
  const auto entry = only("Exec=true\n");
  // The entry was read while its file existed. Removing the file afterwards shows that launch goes
  // back to the file on disk and reports when it is gone.
  std::filesystem::remove(entry.path);
  EXPECT_EQ(GioAppCatalog().launch(entry), "Its desktop entry can no longer be read.");
}

TEST_F(LaunchTest, TheAppHasItsOwnOutputAndIsNotOurChild) {
  env_.set("DISPLAY", ":99");
  const auto marker = dir_ / "started";
  // The app writes to both stdout and stderr, then creates the marker so the test knows it ran.
  const auto entry = only("Exec=sh -c \"echo zulmo-leaked; echo zulmo-leaked >&2; touch " +
                          marker.string() + "\"\n");

  // Our own output goes to a file while the app runs.
  const auto captured = dir_ / "our-output";
  // O_CLOEXEC keeps this descriptor from being inherited. The dup2 copies on 1 and 2 are
  // inheritable, so any text the app inherits there would land in this file.
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  // Saved copies let stdout and stderr be restored once the app has run.
  const int savedOut = ::dup(1);
  const int savedErr = ::dup(2);
  ::dup2(file, 1);
  ::dup2(file, 2);
  const auto error = GioAppCatalog().launch(entry);
  // Waits up to ten seconds for the marker, polling every 20 ms. Output stays redirected during
  // the wait, so any text that leaks reaches the file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(file);

  // gtest streams the message only on failure, when error holds a value.
  EXPECT_FALSE(error.has_value()) << *error;
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(test::readText(captured).find("zulmo-leaked"), std::string::npos);
  int status = 0;
  // With WNOHANG, waitpid(-1) returns -1 only when this process has no children at all. A launched
  // app that is still our child, running or a zombie, would give 0 or its pid.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "the app was left as our child";
}

}  // namespace
}  // namespace zulmo
