// The desktop tools on a real desktop session. tests/desktops/desktop_session.sh starts the
// session (GNOME Shell or KDE Plasma on Wayland, or X11 with a plain window manager) and runs
// this program inside it with ZULMO_DESKTOP naming the desktop; elsewhere every test skips.
//
// Each test drives the tools through their providers, as an app's call would, watches what the
// desktop did, and writes one row of the README's per-desktop table ($ZULMO_DESKTOP_ROWS, one
// "tool<TAB>desktop<TAB>text" line each) once what the row says was seen.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_instance.h"
#include "app/controller_fields.h"
#include "app/server_controller.h"
#include "mcpkit/core/consent_gate.h"
#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/apps/apps_provider.h"
#include "mcpkit/integrations/apps/gio_app_catalog.h"
#include "mcpkit/integrations/apps/linux_running_apps.h"
#include "mcpkit/integrations/awake/awake_provider.h"
#include "mcpkit/integrations/awake/logind_power_assertions.h"
#include "mcpkit/integrations/awake/sleep_assertion.h"
#include "mcpkit/integrations/system/freedesktop_trash.h"
#include "mcpkit/integrations/system/linux_system_controls.h"
#include "mcpkit/integrations/system/system_controls_provider.h"
#include "tests/mcpkit/integrations/awake/awake_test_support.h"
#include "tests/support/async.h"
#include "tests/support/mcp_client.h"
#include "tests/support/spawned_process.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

const std::string& desktop() {
  static const std::string name = environment("ZULMO_DESKTOP");
  return name;
}

// Polls `done` until it holds or `limit` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Runs a program to its end (at most a minute); its exit status, or -1.
int run(const std::string& program, const std::vector<std::string>& arguments) {
  test::SpawnedProcess process(program, arguments);
  if (process.pid() <= 0) return -1;
  int status = -1;
  for (int i = 0; i < 600; ++i) {
    if (::waitpid(process.pid(), &status, WNOHANG) == process.pid()) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(100ms);
  }
  return -1;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a program writes on its standard output, without the last line end.
std::string outputOf(const std::string& program, const std::vector<std::string>& arguments) {
  test::SpawnedProcess process(program, arguments, true);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(process.output(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string gsetting(const std::string& schema, const std::string& key) {
  return outputOf("gsettings", {"get", schema, key});
}

// Whether GNOME Shell has `text` (gnome-harness-labels reads its accessibility tree): on screen
// now, or anywhere (a banner, or the notification list behind the date menu).
enum class Seen { anywhere, onScreen };
std::string shellTexts() { return outputOf("gnome-harness-labels", {}); }
bool shellHas(const std::string& text, Seen where) {
  std::istringstream lines(shellTexts());
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 2 || line.substr(2) != text) continue;
    if (where == Seen::anywhere || line[0] == '1') return true;
  }
  return false;
}

class DesktopTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (desktop().empty()) return;
    io_ = std::make_unique<test::IoThread>();
    auto& dbus = DBusService::of(io_->executor());
    auto catalog = std::make_shared<GioAppCatalog>();
    apps_ =
        std::make_shared<AppsProvider>(catalog, std::make_shared<LinuxRunningApps>(catalog, dbus));
    system_ = std::make_shared<SystemControlsProvider>(std::make_shared<LinuxSystemControls>(),
                                                       std::make_shared<FreedesktopTrash>(),
                                                       [] { return false; });
    awake_ = std::make_shared<AwakeProvider>(
        std::make_shared<SleepAssertion>(std::make_shared<LogindPowerAssertions>(dbus),
                                         io_->executor()),
        [] { return std::int64_t{0}; });
    session_ = DBusConnection::open(DBusConnection::Bus::session);
    system_bus_ = DBusConnection::open(DBusConnection::Bus::system);
  }
  static void TearDownTestSuite() {
    apps_.reset();
    system_.reset();
    awake_.reset();
    session_.reset();
    system_bus_.reset();
    io_.reset();
  }

  void SetUp() override {
    if (desktop().empty()) {
      GTEST_SKIP() << "not inside a desktop session: tests/desktops/desktop_session.sh runs these";
    }
  }

  static ToolResult call(ToolProvider& provider, const std::string& tool,
                         JSONObject arguments = {}) {
    return test::runTask(provider.call(tool, std::move(arguments)));
  }

  // One row of the README table, for this desktop.
  void row(const std::string& tool, const std::string& text) {
    if (HasFailure()) return;
    const std::string file = environment("ZULMO_DESKTOP_ROWS");
    if (file.empty()) return;
    std::ofstream(file, std::ios::app) << tool << '\t' << desktop() << '\t' << text << '\n';
  }

  // Types on the session's keyboard (and moves its pointer), as a user would.
  static void keys(const std::vector<std::string>& steps) {
    ASSERT_EQ(run(environment("ZULMO_DESKTOP_KEYS"), steps), 0) << "the keyboard helper failed";
  }

  static bool screenSaverActive() {
    try {
      const auto reply = session_->call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                        "org.gnome.ScreenSaver", "GetActive", nullptr, 5s);
      gboolean active = FALSE;
      g_variant_get(reply.body.get(), "(b)", &active);
      return active != FALSE;
    } catch (const std::exception&) {
      return false;
    }
  }

  // How long GNOME has seen no input, in milliseconds (0 when it cannot say).
  static std::uint64_t idleMilliseconds() {
    try {
      const auto reply =
          session_->call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                         "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, 5s);
      guint64 idle = 0;
      g_variant_get(reply.body.get(), "(t)", &idle);
      return idle;
    } catch (const std::exception&) {
      return 0;
    }
  }

  static int powerSaveMode() {
    const auto mode =
        session_->property("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                           "org.gnome.Mutter.DisplayConfig", "PowerSaveMode", 5s);
    return g_variant_get_int32(mode.get());
  }

  // Back to the desktop after a test that blanked or locked it: logind's Unlock, as a login
  // manager sends it, and the screen shield down.
  static void unlock() {
    system_bus_->call("org.freedesktop.login1", "/org/freedesktop/login1",
                      "org.freedesktop.login1.Manager", "UnlockSession", g_variant_new("(s)", "c1"),
                      5s);
    try {
      session_->call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                     "SetActive", g_variant_new("(b)", FALSE), 5s);
    } catch (const std::exception&) {
    }
    waitFor([] { return !screenSaverActive(); }, 10s);
  }

  // How often logind was asked to suspend (the logind stand-in records its calls).
  static std::size_t suspendCalls() {
    const auto reply = system_bus_->call("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                         g_variant_new("(s)", "Suspend"), 5s);
    return g_variant_n_children(reply.body.child(0).get());
  }

  static inline std::unique_ptr<test::IoThread> io_;
  static inline std::shared_ptr<AppsProvider> apps_;
  static inline std::shared_ptr<SystemControlsProvider> system_;
  static inline std::shared_ptr<AwakeProvider> awake_;
  static inline std::shared_ptr<DBusConnection> session_;
  static inline std::shared_ptr<DBusConnection> system_bus_;
};

// An editor with unsaved text: quitting asks it, so it asks about saving and keeps running, and
// the file on disk is untouched. A signal would end it without asking.
TEST_F(DesktopTools, QuitAsksAnAppWithUnsavedWorkAndItStaysOpen) {
  struct Editor {
    const char* desktop;
    const char* name;
    std::string command;  // for sh -c: the editor with unsaved text
    bool typed;           // the text is typed, not read from standard input
    std::string clean;    // for sh -c: the editor with nothing unsaved, which quits when asked
    const char* quitRow;
    bool front;  // the desktop names the app in front
    const char* frontRow;
  };
  const fs::path file = fs::path(environment("HOME")) / "letter.txt";
  const Editor editors[] = {
      // One Text Editor runs at a time (a second one hands its file over): its dialog, seen in
      // the screenshot, shows that it was asked.
      {"gnome", "Text Editor", "exec gnome-text-editor '" + file.string() + "'", true, "",
       "asks the app through its own `quit` action (org.gtk.Actions); GNOME Text Editor with "
       "unsaved text shows \"Save Changes?\" and stays open. An app without that action is "
       "ended with SIGTERM, and the answer says so",
       false,
       "the open apps; which one is in front is `null` with a `note`: GNOME Shell 43 answers "
       "`org.gnome.Shell.Introspect` only in its development mode"},
      {"kde", "KWrite", "printf 'unsaved words' | exec kwrite --stdin", false,
       "exec kwrite '" + file.string() + "'",
       "closes the app's windows through KWin (a KWin script), as their close buttons do; KWrite "
       "with unsaved text asks to save and stays open. An app with neither windows nor a `quit` "
       "action is ended with SIGTERM, and the answer says so",
       true,
       "the open apps, with the one in front `active: true`: KWin names the active window to a "
       "KWin script"},
  };
  const Editor* editor = nullptr;
  for (const auto& e : editors) {
    if (e.desktop == desktop()) editor = &e;
  }
  if (editor == nullptr) GTEST_SKIP() << "no editor to quit in this session";
  std::ofstream(file) << "Dear reader,\n";
  const std::string quoted = "\"" + std::string(editor->name) + "\"";
  const auto listed = [&] {
    const auto apps = call(*apps_, "list_running_apps");
    return apps.firstText() && apps.firstText()->find(quoted) != std::string::npos;
  };
  if (!editor->clean.empty()) {
    // Asked with nothing to save, the editor quits: the request reaches it.
    test::SpawnedProcess clean("sh", {"-c", editor->clean});
    ASSERT_TRUE(waitFor(listed, 30s));
    std::this_thread::sleep_for(3s);  // its window maps
    EXPECT_EQ(*call(*apps_, "quit_app", {{"app", editor->name}}).firstText(),
              "Asked " + std::string(editor->name) + " to quit.");
    EXPECT_TRUE(waitFor([&] { return !clean.running(); }, 15s))
        << editor->name << " with nothing to save did not quit when asked";
  }
  test::SpawnedProcess process("sh", {"-c", editor->command});
  ASSERT_TRUE(waitFor(listed, 30s));
  std::this_thread::sleep_for(3s);  // its window maps and takes the focus
  if (editor->typed) {
    // The first key after the helper connects can be lost: the text starts with a spare one.
    ASSERT_NO_FATAL_FAILURE(keys({"text:xunsaved words", "sleep:0.5"}));
  }

  const auto apps = nlohmann::json::parse(*call(*apps_, "list_running_apps").firstText());
  const auto answer = call(*apps_, "quit_app", {{"app", editor->name}});
  EXPECT_EQ(*answer.firstText(), "Asked " + std::string(editor->name) + " to quit.");
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(process.running()) << editor->name << " was ended without being asked";
  EXPECT_EQ(readAll(file), "Dear reader,\n");
  const std::string shots = environment("ZULMO_DESKTOP_SHOTS");
  if (!shots.empty() && desktop() == "gnome") {
    run("gnome-harness-screenshot", {shots + "/quit-app-gnome.png"});
  }

  // The same app in the list, in front where the desktop tells (its window has the focus).
  bool found = false;
  for (const auto& app : apps) {
    if (app.value("name", "") != editor->name) continue;
    found = true;
    if (editor->front) {
      EXPECT_EQ(app["active"], true) << app.dump();
      EXPECT_FALSE(app.contains("note")) << app.dump();
    } else {
      EXPECT_TRUE(app["active"].is_null()) << app.dump();
      EXPECT_TRUE(app.contains("note")) << app.dump();
    }
  }
  EXPECT_TRUE(found) << apps.dump();
  row("quit_app", editor->quitRow);
  row("list_running_apps", editor->frontRow);
}

// The consent question while another program's banner is on screen. GNOME Shell shows one banner
// at a time and keeps it there while the user is idle, so the question waits in its notification
// list; the app's own "New app connected" is folded into the question; the call gives up after
// the prompt's minute saying the question waits on the screen, and the answer given once the
// user is back is kept for the next call.
TEST_F(DesktopTools, ConsentQuestionBehindAnotherBannerIsSeenAndItsLateAnswerKept) {
  if (desktop() != "gnome") GTEST_SKIP() << "reads GNOME Shell's banners and notification list";
  const std::string question = "Allow apps to use your Reminders?";
  // A banner shown within a second of input (the tests before this one type) counts as seen by
  // an active user and goes after a few seconds; one shown to an idle user stays.
  ASSERT_TRUE(waitFor([] { return idleMilliseconds() > 2000; }, 20s)) << "the session never idled";
  session_->call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.Notifications", "Notify",
                 g_variant_new("(susssasa{sv}i)", "backup", 0U, "", "Backup finished",
                               "Every file is copied.", nullptr, nullptr, -1),
                 5s);
  ASSERT_TRUE(waitFor([] { return shellHas("Backup finished", Seen::onScreen); }, 20s));

  // A Zulmo on new folders in the session's home: the app is new and nothing is answered yet.
  const fs::path folders = fs::path(environment("HOME")) / "consent";
  fs::remove_all(folders);
  auto opened = AppInstance::open(AppPaths::under(folders),
                                  {.port = 0, .showSettings = {}, .openSettings = {}, .quit = {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AppInstance>>(opened));
  auto app = std::move(std::get<std::unique_ptr<AppInstance>>(opened));
  std::promise<std::string> started;
  app->controller()->spawn([&](ServerController& c) -> Task<void> {
    co_await c.start();
    started.set_value(c.endpoint());
  });
  const std::string endpoint = started.get_future().get();
  const auto port = static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
  const std::string key = app->tokens().loadOrCreate();
  const auto call = [&](const std::string& tool, const nlohmann::json& arguments) {
    const auto reply = test::postMCP(
        port, key, test::rpcRequest("tools/call", {{"name", tool}, {"arguments", arguments}}), 120);
    const auto result = reply.message().at("result");
    return std::pair{result.at("content").at(0).at("text").get<std::string>(),
                     result.value("isError", false)};
  };
  test::postMCP(
      port, key,
      test::rpcRequest("initialize", {{"protocolVersion", "2025-06-18"},
                                      {"capabilities", nlohmann::json::object()},
                                      {"clientInfo", {{"name", "Claude"}, {"version", "1"}}}}));
  EXPECT_FALSE(call("send_mac_notification", {{"title", "Tea is ready"}}).second);
  EXPECT_TRUE(waitFor(
      [] {
        return shellHas("New app connected", Seen::anywhere) &&
               shellHas("Tea is ready", Seen::anywhere);
      },
      20s))
      << "the app's banners did not reach GNOME Shell:\n"
      << shellTexts();

  auto asking = std::async(std::launch::async, [&] {
    return call("add_reminder", {{"title", "Milk"}});
  });
  EXPECT_TRUE(waitFor([&] { return shellHas(question, Seen::anywhere); }, 20s))
      << "the question is neither on screen nor in the notification list:\n"
      << shellTexts();
  EXPECT_TRUE(waitFor([] { return !shellHas("New app connected", Seen::anywhere); }, 10s))
      << "the app's \"New app connected\" stayed beside its question";
  EXPECT_TRUE(shellHas("Backup finished", Seen::onScreen)) << "no other banner was on screen";
  const auto [refusal, refused] = asking.get();
  EXPECT_TRUE(refused);
  EXPECT_NE(refusal.find(ConsentGate::kOnScreen), std::string::npos) << refusal;
  EXPECT_TRUE(shellHas(question, Seen::anywhere)) << "the question left when its call gave up";
  EXPECT_FALSE(shellHas("New app connected", Seen::anywhere));

  // The user is back: the idle banner goes, the question takes its place with its buttons.
  ASSERT_NO_FATAL_FAILURE(keys({"move:40,30", "sleep:1", "move:-20,-10"}));
  EXPECT_TRUE(waitFor([&] { return shellHas(question, Seen::onScreen); }, 30s))
      << "the question did not come on screen once the user was back";
  const std::string shots = environment("ZULMO_DESKTOP_SHOTS");
  if (!shots.empty()) run("gnome-harness-screenshot", {shots + "/consent-gnome.png"});
  // Super+N focuses the banner, at its first button: Allow.
  ASSERT_NO_FATAL_FAILURE(keys({"super+n", "sleep:0.5", "Return"}));
  EXPECT_TRUE(waitFor([&] { return !shellHas(question, Seen::anywhere); }, 10s));
  // The late answer holds: the next call goes through without a second question.
  std::pair<std::string, bool> later;
  EXPECT_TRUE(waitFor(
      [&] {
        later = call("add_reminder", {{"title", "Milk"}});
        return !later.second;
      },
      10s))
      << later.first;
  EXPECT_FALSE(shellHas(question, Seen::anywhere));
  app->quit();
  app->join();
}

// The screen goes off the desktop's way, and the first input turns it on again.
TEST_F(DesktopTools, SleepDisplayWakesAtTheFirstInput) {
  if (desktop() != "gnome") GTEST_SKIP() << "reads Mutter's display power state";
  ASSERT_EQ(powerSaveMode(), 0);
  const auto answer = call(*system_, "sleep_display");
  ASSERT_FALSE(answer.failed()) << *answer.firstText();
  EXPECT_TRUE(waitFor([] { return powerSaveMode() == 3; }, 20s)) << "the screen did not go off";
  ASSERT_NO_FATAL_FAILURE(keys({"move:10,5", "shift"}));
  EXPECT_TRUE(waitFor([] { return powerSaveMode() == 0; }, 10s))
      << "the screen stayed off after pointer and key input";
  unlock();
  row("sleep_display",
      "GNOME's screen shield (`org.gnome.ScreenSaver.SetActive`): the screen goes off and the "
      "first key or pointer motion turns it on; it locks as GNOME's own blanking does");
}

// A hold keeps the computer from its idle suspend, and the screen still blanks and locks.
TEST_F(DesktopTools, KeepAwakeHoldsOffSuspendOnlyAndTheScreenStillLocks) {
  if (desktop() != "gnome") GTEST_SKIP() << "GNOME's settings daemon suspends the idle session";
  ASSERT_FALSE(screenSaverActive()) << "an earlier test left the screen locked";
  const std::size_t before = suspendCalls();
  const auto held = call(*awake_, "keep_mac_awake", {{"minutes", JSONValue(10)}});
  ASSERT_FALSE(held.failed()) << *held.firstText();

  // Short idle delays, counted from a key press: blank after 3 s, suspend after 12 s.
  const std::string power = "org.gnome.settings-daemon.plugins.power";
  ASSERT_NO_FATAL_FAILURE(keys({"shift"}));
  ASSERT_EQ(run("gsettings", {"set", "org.gnome.desktop.session", "idle-delay", "3"}), 0);
  ASSERT_EQ(run("gsettings", {"set", power, "sleep-inactive-ac-timeout", "12"}), 0);
  ASSERT_EQ(run("gsettings", {"set", power, "sleep-inactive-battery-timeout", "12"}), 0);
  EXPECT_TRUE(waitFor([] { return screenSaverActive(); }, 20s))
      << "the screen did not blank and lock while the hold stood";
  std::this_thread::sleep_for(25s);  // well past the idle suspend delay
  EXPECT_EQ(suspendCalls(), before) << "the computer was suspended while the hold stood";

  // Without the hold the same idle session is suspended: the hold was what kept it awake.
  call(*awake_, "let_mac_sleep");
  EXPECT_TRUE(waitFor([&] { return suspendCalls() > before; }, 30s))
      << "no idle suspend without the hold either: this session does not show the hold";
  ASSERT_EQ(run("gsettings", {"reset", "org.gnome.desktop.session", "idle-delay"}), 0);
  ASSERT_EQ(run("gsettings", {"reset", power, "sleep-inactive-ac-timeout"}), 0);
  ASSERT_EQ(run("gsettings", {"reset", power, "sleep-inactive-battery-timeout"}), 0);
  unlock();
  row("keep_mac_awake",
      "logind's `idle` lock and the session manager's suspend inhibit (flag 4): the idle suspend "
      "waits, the screen still blanks and locks");
}

// Plasma's colour scheme; Breeze Light, its default, is stored as no entry at all.
std::string kdeColorScheme() {
  return outputOf("kreadconfig5", {"--file", "kdeglobals", "--group", "General", "--key",
                                   "ColorScheme", "--default", "BreezeLight"});
}

// Dark through Zulmo, then light through the desktop's own switch: every app is light again.
TEST_F(DesktopTools, AppearanceWritesWhatTheDesktopsOwnSwitchWrites) {
  const std::string interface = "org.gnome.desktop.interface";
  const auto dark = call(*system_, "set_appearance", {{"mode", "dark"}});
  ASSERT_FALSE(dark.failed()) << *dark.firstText();
  if (desktop() == "gnome") {
    EXPECT_EQ(gsetting(interface, "color-scheme"), "'prefer-dark'");
    // GNOME's Dark Style switch, turned off: it writes the colour scheme alone.
    ASSERT_EQ(run("gsettings", {"set", interface, "color-scheme", "default"}), 0);
    EXPECT_EQ(gsetting(interface, "gtk-theme"), "'Adwaita'") << "GTK 3 apps stayed dark";
    row("set_appearance",
        "`color-scheme` alone, as GNOME's Dark Style switch writes it; switching back there "
        "turns every app light again");
  } else if (desktop() == "kde") {
    EXPECT_EQ(kdeColorScheme(), "BreezeDark");
    // Plasma's own switch applies a colour scheme the same way.
    ASSERT_EQ(run("plasma-apply-colorscheme", {"BreezeLight"}), 0);
    EXPECT_EQ(kdeColorScheme(), "BreezeLight");
    row("set_appearance",
        "Plasma's colour scheme through its own `plasma-apply-colorscheme` (Breeze Dark, Breeze "
        "Light); switching back there is light again");
  }
}

// Plasma: a hold is PowerDevil's suspend inhibition only, never its screen one.
TEST_F(DesktopTools, KeepAwakeOnPlasmaInhibitsSuspendOnly) {
  if (desktop() != "kde") GTEST_SKIP() << "PowerDevil runs in the KDE session";
  const auto has = [](unsigned types) {
    const auto reply = session_->call("org.kde.Solid.PowerManagement",
                                      "/org/kde/Solid/PowerManagement/PolicyAgent",
                                      "org.kde.Solid.PowerManagement.PolicyAgent", "HasInhibition",
                                      g_variant_new("(u)", types), 5s);
    gboolean held = FALSE;
    g_variant_get(reply.body.get(), "(b)", &held);
    return held != FALSE;
  };
  constexpr unsigned kInterruptSession = 1;      // suspend, shut down
  constexpr unsigned kChangeScreenSettings = 4;  // dim, blank, lock
  ASSERT_FALSE(has(kInterruptSession));
  const auto held = call(*awake_, "keep_mac_awake", {{"minutes", JSONValue(10)}});
  ASSERT_FALSE(held.failed()) << *held.firstText();
  EXPECT_TRUE(waitFor([&] { return has(kInterruptSession); }, 10s));
  EXPECT_FALSE(has(kChangeScreenSettings));
  call(*awake_, "let_mac_sleep");
  EXPECT_TRUE(waitFor([&] { return !has(kInterruptSession); }, 10s));
  row("keep_mac_awake",
      "logind's `idle` lock and PowerDevil's suspend inhibit (`org.freedesktop.PowerManagement."
      "Inhibit`): suspend waits, dimming and blanking do not");
}

// Plasma turns its screens off for PowerDevil's own shortcut action.
TEST_F(DesktopTools, SleepDisplayOnPlasmaIsPowerDevilsOwnAction) {
  if (desktop() != "kde") GTEST_SKIP() << "PowerDevil runs in the KDE session";
  const auto answer = call(*system_, "sleep_display");
  EXPECT_FALSE(answer.failed()) << *answer.firstText();
  row("sleep_display",
      "PowerDevil's \"Turn Off Screen\" (the same action as its shortcut, through kglobalaccel); "
      "KWin turns the screens on at the next input (not typed here: this session has no input "
      "helper)");
}

// X11 with a plain window manager: the window manager names the app in front and closes windows.
TEST_F(DesktopTools, OnX11TheWindowManagerNamesAndClosesWindows) {
  if (desktop() != "x11") GTEST_SKIP() << "openbox runs in the X11 session";
  test::SpawnedProcess xterm("xterm", {});
  nlohmann::json apps;
  ASSERT_TRUE(waitFor(
      [&] {
        apps = nlohmann::json::parse(*call(*apps_, "list_running_apps").firstText());
        for (const auto& app : apps) {
          if (app.value("name", "") == "XTerm" && app["active"] == true) return true;
        }
        return false;
      },
      30s))
      << apps.dump();
  row("list_running_apps",
      "the open apps, with the one in front `active: true` (the window manager's "
      "`_NET_ACTIVE_WINDOW`)");
  EXPECT_EQ(*call(*apps_, "quit_app", {{"app", "XTerm"}}).firstText(), "Asked XTerm to quit.");
  EXPECT_TRUE(waitFor([&] { return !xterm.running(); }, 15s)) << "XTerm's window stayed open";
  row("quit_app",
      "closes the app's windows through the window manager (`_NET_CLOSE_WINDOW`), as their close "
      "buttons do");
}

TEST_F(DesktopTools, OnX11TheScreenAndTheThemeGoThroughTheXServerAndGSettings) {
  if (desktop() != "x11") GTEST_SKIP() << "the X server runs in the X11 session";
  const auto off = call(*system_, "sleep_display");
  EXPECT_FALSE(off.failed()) << *off.firstText();
  row("sleep_display",
      "`xset dpms force off`: the X server's own screen power saving, which input ends");

  const std::string interface = "org.gnome.desktop.interface";
  ASSERT_FALSE(call(*system_, "set_appearance", {{"mode", "dark"}}).failed());
  EXPECT_EQ(gsetting(interface, "color-scheme"), "'prefer-dark'");
  EXPECT_EQ(gsetting(interface, "gtk-theme"), "'Adwaita-dark'");
  ASSERT_FALSE(call(*system_, "set_appearance", {{"mode", "light"}}).failed());
  EXPECT_EQ(gsetting(interface, "color-scheme"), "'default'");
  EXPECT_EQ(gsetting(interface, "gtk-theme"), "'Adwaita'");
  row("set_appearance",
      "`color-scheme` through `gsettings`, and the stock Adwaita theme's twin (GTK 3 apps follow "
      "the theme where no desktop maps the colour scheme)");

  const auto held = call(*awake_, "keep_mac_awake", {{"minutes", JSONValue(10)}});
  ASSERT_FALSE(held.failed()) << *held.firstText();
  const auto reply =
      system_bus_->call("org.freedesktop.login1", "/org/freedesktop/login1",
                        "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, 5s);
  gchar* text = g_variant_print(reply.body.get(), FALSE);
  const std::string inhibitors = text;
  g_free(text);
  EXPECT_NE(inhibitors.find("'idle', 'Zulmo'"), std::string::npos) << inhibitors;
  call(*awake_, "let_mac_sleep");
  row("keep_mac_awake",
      "logind's `idle` lock only: logind's own idle action waits; no desktop here blanks or "
      "suspends by itself");
}

}  // namespace
}  // namespace zulmo
