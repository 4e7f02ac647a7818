// The open apps as systemd-based desktops show them: apps in user units named after their desktop
// entries, under a headless Wayland compositor (weston) and under Xvfb. The units come from a
// folder standing in for /proc/PID/cgroup; systemd's user manager and GNOME Shell are dbusmock
// objects on a private bus.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/apps/apps_provider.h"
#include "mcpkit/integrations/apps/gio_app_catalog.h"
#include "mcpkit/integrations/apps/linux_running_apps.h"
#include "mcpkit/integrations/apps/x11_client_list.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"
#include "tests/support/spawned_process.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exact refusal quit_app gives for the program's own apps; it is compared word for word.
constexpr const char* kNotItself =
    "Zulmo does not quit itself or its own programs. To stop Zulmo, choose Quit Zulmo in its "
    "tray menu.";
// dbusmock's control interface, used to add methods to mock objects and to read the calls they
// received.
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// Returns the first executable `program` along PATH, or along /usr/bin:/bin when PATH is unset,
// skipping empty elements.
std::optional<fs::path> onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = fs::path(folder) / program;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Retries `condition` every 50 ms for 15 seconds, with one final check at the deadline.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::string managerSlice() {
  const auto uid = std::to_string(::getuid());
  return "/user.slice/user-" + uid + ".slice/user@" + uid + ".service";
}

// Each cgroup path maps to an AppUnit, which holds the unit's name and the desktop entry id it
// names, or to nothing.
TEST(AppUnitTest, UnitNamesGiveTheirDesktopEntry) {
  const uid_t uid = ::getuid();
  const std::string apps = managerSlice() + "/app.slice/";
  struct Case {
    std::string path;
    std::optional<AppUnit> unit;
  };
  // Worked cases: app-gnome-firefox-1234.scope gives firefox, and app-org.kde.dolphin.service
  // gives org.kde.dolphin. An @ instance is dropped, \x2d unescapes to a dash, and the flatpak
  // part is skipped. A vte-spawn scope, dbus.service, session services, login sessions, other
  // users, system units and the empty path give no unit.
  const Case cases[] = {
      {apps + "app-gnome-firefox-1234.scope", AppUnit{"app-gnome-firefox-1234.scope", "firefox"}},
      {apps + "app-gnome-org.gnome.TextEditor-99.scope",
       AppUnit{"app-gnome-org.gnome.TextEditor-99.scope", "org.gnome.TextEditor"}},
      {apps + "app-org.kde.konsole@0a1b2c.service",
       AppUnit{"app-org.kde.konsole@0a1b2c.service", "org.kde.konsole"}},
      {apps + "app-flatpak-org.mozilla.firefox-7.scope",
       AppUnit{"app-flatpak-org.mozilla.firefox-7.scope", "org.mozilla.firefox"}},
      {apps + "app-gnome-google\\x2dchrome-5.scope",
       AppUnit{"app-gnome-google\\x2dchrome-5.scope", "google-chrome"}},
      {apps + "app-org.kde.dolphin.service",
       AppUnit{"app-org.kde.dolphin.service", "org.kde.dolphin"}},
      // An app's own slice, then its unit: the unit names it.
      {apps + "app-org.gnome.Terminal.slice/app-gnome-org.gnome.Terminal-3.scope",
       AppUnit{"app-org.gnome.Terminal-3.scope", "org.gnome.Terminal"}},
      {apps + "app-org.gnome.Terminal.slice/vte-spawn-1f.scope", std::nullopt},
      {apps + "dbus.service", std::nullopt},
      {managerSlice() + "/session.slice/org.gnome.Shell@wayland.service", std::nullopt},
      // Not this user's service manager: a login session, another user, the system.
      {"/user.slice/user-" + std::to_string(uid) + ".slice/session-3.scope", std::nullopt},
      {"/user.slice/user-" + std::to_string(uid + 1) + ".slice/user@" + std::to_string(uid + 1) +
           ".service/app.slice/app-gnome-firefox-1.scope",
       std::nullopt},
      {"/system.slice/app-gnome-firefox-1.scope", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The table's nested case lists a name built from the entry; the name actually expected is the
    // scope's own, the last path component, so it is patched here.
    auto expected = c.unit;
    // The nested case's unit name is the last part of the path.
    if (expected && c.path.find(".slice/app-gnome-org.gnome.Terminal") != std::string::npos) {
      expected->name = "app-gnome-org.gnome.Terminal-3.scope";
    }
    // appUnit takes the uid as an argument, which is what lets the case built from uid + 1 count
    // as another user.
    EXPECT_EQ(LinuxRunningApps::appUnit(c.path, uid), expected) << c.path;
  }
}

// zulmoProgram expects the base name to be exactly the program name, or that name followed by a
// dash and more, in any folder. A longer word, another program or a prefix before the name does
// not count.
TEST(AppUnitTest, ZulmosOwnPrograms) {
  for (const char* path : {"/usr/bin/zulmo", "/usr/bin/zulmo-notes", "/opt/x/zulmo-tray"}) {
    EXPECT_TRUE(LinuxRunningApps::zulmoProgram(path)) << path;
  }
  for (const char* path : {"/usr/bin/zulmoo", "/usr/bin/xterm", "/usr/bin/my-zulmo"}) {
    EXPECT_FALSE(LinuxRunningApps::zulmoProgram(path)) << path;
  }
}

// A session of the test's own: a folder of desktop entries and fake programs, a folder of cgroup
// files, and the processes started into it.
class Session {
 public:
  // The catalog reads only data_. Through Options, the running-apps source reads each process's
  // cgroup from a file named by its pid in cgroups_, as written by unit().
  Session() {
    fs::create_directories(data_ / "applications");
    fs::create_directories(bin_);
    catalog_ = std::make_shared<GioAppCatalog>([this] { return std::vector{data_.path()}; });
    provider_ = std::make_unique<AppsProvider>(
        catalog_, std::make_shared<LinuxRunningApps>(catalog_, DBusService::of(io_.get_executor()),
                                                     LinuxRunningApps::Options{cgroups_.path()}));
  }

  // A copy of `original` (a path) named `name` in the session's own program folder.
  fs::path program(const std::string& name, const fs::path& original) {
    // Copying under a new name gives each fake app a program path of its own. An existing copy is
    // reused, so two entries can share one program.
    const auto copy = bin_ / name;
    if (!fs::exists(copy)) fs::copy_file(original, copy);
    return copy;
  }

  void entry(const std::string& id, const std::string& name, const std::string& exec) {
    test::writeText(data_ / "applications" / (id + ".desktop"),
                    "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n");
  }

  // Processes live as long as the Session. Returns the pid used for cgroup files and for running
  // checks.
  pid_t start(const std::string& program, std::vector<std::string> arguments = {}) {
    processes_.push_back(std::make_unique<test::SpawnedProcess>(program, std::move(arguments)));
    return processes_.back()->pid();
  }
  // Only processes started through this Session are known; any other pid reads as not running.
  bool running(pid_t pid) {
    for (auto& process : processes_) {
      if (process->pid() == pid) return process->running();
    }
    return false;
  }

  // Puts `pid` in a unit of the user's service manager, or elsewhere when `path` starts with "/".
  void unit(pid_t pid, const std::string& unitOrPath) {
    // A bare unit name is placed under the user manager's app.slice. The file holds one cgroup v2
    // line, hierarchy 0 with an empty controller list, such as
    // 0::/user.slice/.../app.slice/x.scope.
    const std::string path =
        unitOrPath.starts_with("/") ? unitOrPath : managerSlice() + "/app.slice/" + unitOrPath;
    test::writeText(cgroups_ / std::to_string(pid), "0::" + path + "\n");
  }

  ToolResult call(const std::string& tool, JSONObject arguments = {}) {
    return test::runTask(provider_->call(tool, std::move(arguments)));
  }

  // The open apps of this session (the machine's own are left out): name to its record.
  std::map<std::string, nlohmann::json> apps() {
    // Keeps only apps whose bundle_id has an entry file in this session's folder, keyed by display
    // name. A name reported twice fails the test, since each entry should be listed once.
    const auto result = call("list_running_apps");
    EXPECT_FALSE(result.failed());
    std::map<std::string, nlohmann::json> found;
    for (const auto& app : nlohmann::json::parse(*result.firstText())) {
      const std::string id = app.value("bundle_id", "");
      if (fs::exists(data_ / "applications" / (id + ".desktop"))) {
        EXPECT_FALSE(found.contains(app["name"])) << app.dump();
        found[app["name"]] = app;
      }
    }
    return found;
  }

  const fs::path& folder() const { return data_.path(); }

 private:
  // Declared first, so it outlives the provider built on its executor.
  boost::asio::io_context io_;  // holds the D-Bus service the apps are asked through
  test::TempDir data_;
  // Initialized from data_, which is declared earlier and so already exists.
  fs::path bin_ = data_ / "bin";
  test::TempDir cgroups_;
  std::shared_ptr<GioAppCatalog> catalog_;
  std::unique_ptr<AppsProvider> provider_;
  std::vector<std::unique_ptr<test::SpawnedProcess>> processes_;
};

// The text quit_app gives when it fell back to SIGTERM for `name`.
std::string signalled(const std::string& name) {
  return name +
         " offers no way to ask it to quit, so it was ended with a signal (SIGTERM): it could not "
         "ask about unsaved work.";
}

// A headless weston; the session is a Wayland one.
class WaylandAppsTest : public ::testing::Test {
 protected:
  // Skips unless weston and sleep are on PATH. The runtime folder is made owner-only, as runtime
  // folders are expected to be, and weston creates its socket there.
  void SetUp() override {
    for (const char* program : {"weston", "sleep"}) {
      if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    fs::permissions(runtime_.path(), fs::perms::owner_all);
    env_.set("XDG_RUNTIME_DIR", runtime_.path().string());
    env_.set("DISPLAY", std::nullopt);
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    std::random_device random;
    // A random socket name keeps concurrent runs apart. The compositor counts as ready when the
    // socket file appears in the runtime folder.
    const std::string socket = "zt-wayland-" + std::to_string(random() % 1'000'000);
    compositor_ = std::make_unique<test::SpawnedProcess>(
        "weston", std::vector<std::string>{"--backend=headless-backend.so", "--socket=" + socket,
                                           "--shell=desktop-shell.so", "--idle-time=0"});
    ASSERT_TRUE(eventually([&] { return fs::exists(runtime_ / socket); }))
        << "weston did not start";
    env_.set("WAYLAND_DISPLAY", socket);
    // SetUp has already skipped if sleep is missing, so this lookup has a value.
    sleep_ = *onPath("sleep");
    // Debian's own interpreter: a python3 earlier on PATH may be a wrapper script.
    if (::access("/usr/bin/python3", X_OK) == 0) python_ = "/usr/bin/python3";
  }

  // Starts a private dbus-daemon and points both the session bus variable and a client connection
  // at it. Only tests that need mocks call this, so the others keep a bus address that leads
  // nowhere.
  void useBus() {
    bus_ = test::PrivateBus::start();
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed";
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    client_ = DBusConnection::openAddress(bus_->address());
    ASSERT_NE(client_, nullptr);
  }

  test::EnvGuard env_;
  test::TempDir runtime_;
  std::unique_ptr<test::SpawnedProcess> compositor_;
  fs::path sleep_;
  fs::path python_;
  std::unique_ptr<test::PrivateBus> bus_;
  std::shared_ptr<DBusConnection> client_;
  // Declared last, so its processes and folders go first, before the compositor stops and env_
  // restores the environment.
  Session session_;
};

TEST_F(WaylandAppsTest, UnitsNameTheirAppsAndZulmoIsNeverQuit) {
  const auto editor = session_.program("zt-editor", sleep_);
  const auto zulmo = session_.program("zulmo", sleep_);
  const auto term = session_.program("zt-term", sleep_);
  // The editor and the host program both run sleep under their own names; only the path and the
  // arguments differ.
  session_.entry("zt-editor", "Test Editor", editor.string() + " 600");
  // As the packaged entry: Zulmo's own program, named Zulmo.
  session_.entry("zulmo", "Zulmo", zulmo.string() + " 600");
  // Two entries share a program; the arguments tell them apart.
  session_.entry("zt-term-a", "Term A", term.string() + " 600");
  session_.entry("zt-term-b", "Term B", term.string() + " 601");

  // The listing expects three apps. The editor is found through its unit, Zulmo through its unit
  // and Term B because its arguments, 601, match its Exec line. The outside process and the 602
  // terminal are left out.
  const pid_t inUnit = session_.start(editor, {"600"});
  // The unit escapes the dash in zt-editor as \x2d, as systemd does, and it unescapes back to the
  // entry id zt-editor.
  session_.unit(inUnit, "app-gnome-zt\\x2deditor-" + std::to_string(inUnit) + ".scope");
  // Started elsewhere (a remote login, without this display): not this session's.
  const pid_t outside = session_.start("/usr/bin/env", {"-u", "WAYLAND_DISPLAY", editor, "600"});
  session_.unit(outside,
                "/user.slice/user-" + std::to_string(::getuid()) + ".slice/session-99.scope");
  const pid_t zulmoProcess = session_.start(zulmo, {"600"});
  // Zulmo's unit holds this process too, as when the desktop started Zulmo.
  const std::string zulmoUnit = "app-gnome-zulmo-" + std::to_string(zulmoProcess) + ".scope";
  session_.unit(zulmoProcess, zulmoUnit);
  session_.unit(::getpid(), zulmoUnit);
  // termB has no cgroup file. It can be tied to Term B only by its command line matching that
  // entry's Exec.
  const pid_t termB = session_.start(term, {"601"});
  // Argument 602 matches neither term entry, so this process must never be listed or quit.
  const pid_t unknownTerm = session_.start(term, {"602"});

  std::map<std::string, nlohmann::json> apps;
  ASSERT_TRUE(eventually([&] {
    apps = session_.apps();
    return apps.size() == 3;
  })) << *session_.call("list_running_apps").firstText();
  EXPECT_EQ(apps["Test Editor"]["bundle_id"], "zt-editor");
  EXPECT_EQ(apps["Zulmo"]["bundle_id"], "zulmo");
  EXPECT_EQ(apps["Term B"]["bundle_id"], "zt-term-b");
  for (const auto& [name, app] : apps) {
    // No shell here names the front app: unknown, and the answer says why.
    EXPECT_TRUE(app["active"].is_null()) << name;
    EXPECT_TRUE(app.contains("note")) << name;
  }

  // Refused even though the entry and unit look like any other app's, because they belong to the
  // program itself.
  const auto refused = session_.call("quit_app", {{"app", "Zulmo"}});
  EXPECT_TRUE(refused.failed());
  EXPECT_EQ(*refused.firstText(), kNotItself);

  // No systemd user manager on the bus: the unit's main process gets SIGTERM, and the answer
  // says that nothing could ask about unsaved work.
  EXPECT_EQ(*session_.call("quit_app", {{"app", "Test Editor"}}).firstText(),
            signalled("Test Editor"));
  // The editor's process is the one that was ended.
  EXPECT_TRUE(eventually([&] { return !session_.running(inUnit); }));
  EXPECT_EQ(*session_.call("quit_app", {{"app", "Term B"}}).firstText(), signalled("Term B"));
  EXPECT_TRUE(eventually([&] { return !session_.running(termB); }));
  // No running process matches Term A's Exec with 600, so there is nothing to quit.
  EXPECT_TRUE(session_.call("quit_app", {{"app", "Term A"}}).failed());

  // The refusal and the unmatched processes left everything except the two quit apps running.
  EXPECT_TRUE(session_.running(zulmoProcess));
  EXPECT_TRUE(session_.running(outside));
  EXPECT_TRUE(session_.running(unknownTerm));
}

TEST_F(WaylandAppsTest, InterpreterEntriesMatchTheWholeCommandLine) {
  if (python_.empty()) GTEST_SKIP() << "python3 is not installed";
  // Two scripts for the same interpreter, so only the script path tells an entry's process apart
  // from another.
  const auto script = session_.folder() / "viewer.py";
  const auto other = session_.folder() / "other.py";
  test::writeText(script, "import time\ntime.sleep(600)\n");
  test::writeText(other, "import time\ntime.sleep(600)\n");
  // %f is the desktop-entry field code for one file, so the viewer started with picture.png should
  // still match the entry.
  session_.entry("zt-viewer", "Test Viewer", python_.string() + " " + script.string() + " %f");
  // Bare Python's Exec is the interpreter alone, so a process given -c and code does not match it.
  session_.entry("zt-python", "Bare Python", python_.string());

  // The same interpreter running something else, in this very session.
  const pid_t unrelated = session_.start(python_, {other.string()});
  const pid_t bare = session_.start(python_, {"-c", "import time; time.sleep(600)"});
  ASSERT_TRUE(eventually([&] { return session_.running(unrelated) && session_.running(bare); }));
  std::this_thread::sleep_for(200ms);  // let the interpreters come up
  // Neither interpreter process matches an entry, so the session lists no apps and quit fails for
  // both names.
  EXPECT_TRUE(session_.apps().empty()) << *session_.call("list_running_apps").firstText();
  for (const char* app : {"Test Viewer", "Bare Python"}) {
    EXPECT_TRUE(session_.call("quit_app", {{"app", app}}).failed()) << app;
  }

  // The entry's own command line, with a file as its %f.
  const pid_t viewer = session_.start(python_, {script.string(), "picture.png"});
  ASSERT_TRUE(eventually([&] { return session_.apps().contains("Test Viewer"); }))
      << *session_.call("list_running_apps").firstText();
  // Only the viewer is listed; the other two interpreter processes still match nothing.
  EXPECT_EQ(session_.apps().size(), 1u);
  EXPECT_EQ(*session_.call("quit_app", {{"app", "Test Viewer"}}).firstText(),
            signalled("Test Viewer"));
  EXPECT_TRUE(eventually([&] { return !session_.running(viewer); }));
  // The SIGTERM went only to the viewer.
  EXPECT_TRUE(session_.running(unrelated));
  EXPECT_TRUE(session_.running(bare));
}

TEST_F(WaylandAppsTest, UnitsStopThroughSystemdAndGnomeShellNamesTheFrontApp) {
  ASSERT_NO_FATAL_FAILURE(useBus());
  // The systemd Manager mock gets a StopUnit method that takes two strings and returns a job
  // object path.
  ASSERT_TRUE(bus_->startMock("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                              "org.freedesktop.systemd1.Manager"))
      << "python3-dbusmock is missing";
  client_->call("org.freedesktop.systemd1", "/org/freedesktop/systemd1", kMock, "AddMethod",
                g_variant_new("(sssss)", "", "StopUnit", "ss", "o",
                              "ret = '/org/freedesktop/systemd1/job/1'"),
                5s);
  ASSERT_TRUE(bus_->startMock("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                              "org.gnome.Shell.Introspect"));
  // The Introspect mock reports zt-editor.desktop as active on seat0 and zt-notes.desktop as
  // active on no seat.
  client_->call("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect", kMock, "AddMethod",
                g_variant_new("(sssss)", "", "GetRunningApplications", "", "a{sa{sv}}",
                              "ret = {'zt-editor.desktop': {'active-on-seats': "
                              "dbus.Array(['seat0'], signature='s')}, "
                              "'zt-notes.desktop': {'active-on-seats': "
                              "dbus.Array([], signature='s')}}"),
                5s);

  const auto editor = session_.program("zt-editor", sleep_);
  const auto notes = session_.program("zt-notes", sleep_);
  session_.entry("zt-editor", "Test Editor", editor.string() + " 600");
  session_.entry("zt-notes", "Test Notes", notes.string() + " 600");
  const pid_t editorProcess = session_.start(editor, {"600"});
  // A service unit with a launcher part and an @ instance; the listing expects it to still name
  // zt-editor.
  const std::string editorUnit = "app-org.example.launcher-zt\\x2deditor@a1.service";
  session_.unit(editorProcess, editorUnit);
  const pid_t notesProcess = session_.start(notes, {"600"});
  // The notes app gets a gnome scope named after its own pid, as a launched app would.
  session_.unit(notesProcess, "app-gnome-zt\\x2dnotes-" + std::to_string(notesProcess) + ".scope");

  std::map<std::string, nlohmann::json> apps;
  ASSERT_TRUE(eventually([&] {
    apps = session_.apps();
    return apps.size() == 2;
  })) << *session_.call("list_running_apps").firstText();
  // active follows the Introspect reply's active-on-seats: a non-empty list gives true, and an
  // empty one gives false.
  EXPECT_EQ(apps["Test Editor"]["active"], true);
  EXPECT_EQ(apps["Test Notes"]["active"], false);

  // With a unit and a user manager on the bus, quit goes through StopUnit, yet the answer text is
  // the same as for a signal.
  EXPECT_EQ(*session_.call("quit_app", {{"app", "Test Editor"}}).firstText(),
            signalled("Test Editor"));
  auto calls = client_->call("org.freedesktop.systemd1", "/org/freedesktop/systemd1", kMock,
                             "GetMethodCalls", g_variant_new("(s)", "StopUnit"), 5s);
  // GetMethodCalls returns an array of (timestamp, arguments) records. child(1) is a call's
  // argument list, and child(0) of that is its first argument, the unit name, wrapped in a
  // variant.
  const Variant list = calls.body.child(0);
  ASSERT_EQ(g_variant_n_children(list.get()), 1u);
  const Variant unit(g_variant_get_variant(list.child(0).child(1).child(0).get()));
  EXPECT_STREQ(g_variant_get_string(unit.get(), nullptr), editorUnit.c_str());
  // The user manager does the stopping; Zulmo sent no signal of its own.
  EXPECT_TRUE(session_.running(editorProcess));
  // The notes app was never touched.
  EXPECT_TRUE(session_.running(notesProcess));
}

// An app that exports a "quit" action where GApplication does (its id on the session bus) is
// asked through it; a name owned by another program than the app is never trusted.
TEST_F(WaylandAppsTest, GApplicationsAreAskedThroughTheirQuitAction) {
  if (python_.empty()) GTEST_SKIP() << "python3 is not installed";
  ASSERT_NO_FATAL_FAILURE(useBus());
  // Arguments that run python3 -m dbusmock, owning `id` on the bus with a mock org.gtk.Actions
  // object at applicationPath(id).
  const auto actionsOf = [](const std::string& id) {
    return std::vector<std::string>{"-m", "dbusmock", id, LinuxRunningApps::applicationPath(id),
                                    "org.gtk.Actions"};
  };
  const std::string editorId = "org.example.ZtEditor";
  const auto editorArgs = actionsOf(editorId);
  // The entry's Exec is the very command line started below, so the mock's process matches the
  // entry.
  std::string exec = python_.string();
  for (const auto& argument : editorArgs) exec += " " + argument;
  session_.entry(editorId, "Test Editor", exec);
  const pid_t editor = session_.start(python_, editorArgs);
  // The other app is a plain program; its id on the bus belongs to somebody else.
  const std::string otherId = "org.example.ZtOther";
  const auto other = session_.program("zt-other", sleep_);
  session_.entry(otherId, "Test Other", other.string() + " 600");
  const pid_t otherProcess = session_.start(other, {"600"});
  // The other id's bus name is owned by a separate dbusmock process, not by otherProcess, so its
  // quit action must not be used for that app.
  ASSERT_TRUE(
      bus_->startMock(otherId, LinuxRunningApps::applicationPath(otherId), "org.gtk.Actions"));
  // Waits until the editor's mock owns its name before methods are added to it.
  ASSERT_TRUE(eventually([&] { return bus_->hasOwner(editorId); }));
  for (const auto& id : {editorId, otherId}) {
    const std::string path = LinuxRunningApps::applicationPath(id);
    // Both mocks list about and quit, and accept Activate with an action name, a parameter array
    // and platform data, returning nothing.
    client_->call(id, path, kMock, "AddMethod",
                  g_variant_new("(sssss)", "", "List", "", "as", "ret = ['about', 'quit']"), 5s);
    client_->call(id, path, kMock, "AddMethod",
                  g_variant_new("(sssss)", "", "Activate", "sava{sv}", "", ""), 5s);
  }
  // Collects the action names that Activate received, taken from each recorded call's first
  // argument.
  const auto activated = [&](const std::string& id) {
    auto calls = client_->call(id, LinuxRunningApps::applicationPath(id), kMock, "GetMethodCalls",
                               g_variant_new("(s)", "Activate"), 5s);
    std::vector<std::string> names;
    const Variant list = calls.body.child(0);
    for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
      const Variant name(g_variant_get_variant(list.child(i).child(1).child(0).get()));
      names.emplace_back(g_variant_get_string(name.get(), nullptr));
    }
    return names;
  };

  EXPECT_EQ(*session_.call("quit_app", {{"app", "Test Editor"}}).firstText(),
            "Asked Test Editor to quit.");
  // Only quit was activated, and only once.
  EXPECT_EQ(activated(editorId), std::vector<std::string>{"quit"});
  EXPECT_TRUE(session_.running(editor));  // asking is all; the app decides

  EXPECT_EQ(*session_.call("quit_app", {{"app", "Test Other"}}).firstText(),
            signalled("Test Other"));
  // No Activate reached the other id's mock, and quit fell back to SIGTERM instead.
  EXPECT_TRUE(activated(otherId).empty());
  EXPECT_TRUE(eventually([&] { return !session_.running(otherProcess); }));
}

// Xvfb with openbox: windows, matched to their units.
class X11UnitAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "openbox", "xterm"}) {
      if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    // With no display number given, -displayfd makes Xvfb pick a free display and write its
    // number, followed by a newline, to descriptor 1.
    server_ = std::make_unique<test::SpawnedProcess>(
        "Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten",
                                 "tcp", "-noreset"},
        true);
    std::string number;
    pollfd ready{server_->output(), POLLIN, 0};
    // Reads until a newline arrives, waiting up to ten seconds for each read. End of file or an
    // error stops the loop and fails the check below.
    while (number.find('\n') == std::string::npos && ::poll(&ready, 1, 10'000) == 1) {
      char buffer[32];
      const ssize_t n = ::read(server_->output(), buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
    display_ = ":" + number.substr(0, number.find('\n'));
    env_.set("DISPLAY", display_);
    manager_ =
        std::make_unique<test::SpawnedProcess>("openbox", std::vector<std::string>{"--sm-disable"});
    // openbox counts as ready once a client list can be read on the display.
    ASSERT_TRUE(eventually([&] {
      auto x11 = X11ClientList::connect(display_);
      return x11 && x11->clients().has_value();
    })) << "openbox did not start";
    // SetUp has already skipped if xterm is missing, so this lookup has a value.
    xterm_ = *onPath("xterm");
  }

  test::EnvGuard env_;
  std::unique_ptr<test::SpawnedProcess> server_;
  std::unique_ptr<test::SpawnedProcess> manager_;
  std::string display_;
  fs::path xterm_;
  Session session_;
};

TEST_F(X11UnitAppsTest, WindowsTakeTheirUnitsEntryAndZulmosStayOpen) {
  const auto term = session_.program("zt-xterm", xterm_);
  const auto zulmo = session_.program("zulmo", xterm_);
  // Both entries run the same program with the same arguments: only the unit tells them apart.
  session_.entry("zt-term-a", "Term A", term.string() + " -title t");
  session_.entry("zt-term-b", "Term B", term.string() + " -title t");
  session_.entry("zulmo", "Zulmo", zulmo.string() + " -title zulmo");

  const pid_t termB = session_.start(term, {"-title", "t"});
  // Only Term B's process gets a unit. Since both Exec lines are identical, the unit is the only
  // thing that ties this window to zt-term-b.
  session_.unit(termB, "app-gnome-zt\\x2dterm\\x2db-" + std::to_string(termB) + ".scope");
  // The program's own process has no unit; the listing is still expected to name it Zulmo.
  const pid_t zulmoProcess = session_.start(zulmo, {"-title", "zulmo"});

  std::map<std::string, nlohmann::json> apps;
  ASSERT_TRUE(eventually([&] {
    apps = session_.apps();
    return apps.size() == 2;
  })) << *session_.call("list_running_apps").firstText();
  EXPECT_EQ(apps["Term B"]["bundle_id"], "zt-term-b");
  EXPECT_EQ(apps["Zulmo"]["bundle_id"], "zulmo");

  EXPECT_EQ(*session_.call("quit_app", {{"app", "Zulmo"}}).firstText(), kNotItself);
  // With openbox running, Term B is asked through its window and not signalled.
  EXPECT_EQ(*session_.call("quit_app", {{"app", "Term B"}}).firstText(), "Asked Term B to quit.");
  EXPECT_TRUE(eventually([&] { return !session_.running(termB); }));
  // The refusal left the program's own process running.
  EXPECT_TRUE(session_.running(zulmoProcess));
}

}  // namespace
}  // namespace zulmo
