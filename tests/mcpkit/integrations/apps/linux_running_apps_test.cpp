/*
 * Runs the apps tools end to end. An AppsProvider is built over a GioAppCatalog and
 * LinuxRunningApps, called by tool name, and its JSON or text answers are checked. TerminalApps
 * provides one desktop entry for a renamed copy of xterm, so only the test's own terminals count.
 * X11AppsTest gives each test a private Xvfb display, optionally managed by openbox, and starts
 * terminals as child processes. The tests expect listing, minimize detection, quitting and
 * launching through the window manager, a SIGTERM fallback without one, and fixed answers when no
 * display exists.
 */
#include "mcpkit/integrations/apps/linux_running_apps.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/apps/apps_provider.h"
#include "mcpkit/integrations/apps/gio_app_catalog.h"
#include "mcpkit/integrations/apps/x11_client_list.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/spawned_process.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// Searches PATH the way a shell does, falling back to /usr/bin:/bin when PATH is unset. Empty
// elements are skipped instead of meaning the current directory. Returns the first candidate that
// is executable.
std::optional<std::filesystem::path> onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = std::filesystem::path(folder) / program;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Polls `condition` every 50 ms for up to 15 seconds, then checks once more, so a condition that
// turns true during the last sleep still passes.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// An app folder with one entry, "Zulmo Terminal", for a copy of xterm under a name of its own,
// so that no other xterm on the machine is taken for it.
class TerminalApps {
 public:
  // If xterm is missing, the copy is skipped but the entry is still written. The display tests
  // skip themselves in that case.
  TerminalApps() {
    std::filesystem::create_directories(dir_ / "applications");
    program_ = dir_ / "zt-xterm";
    if (const auto xterm = onPath("xterm")) std::filesystem::copy_file(*xterm, program_);
    test::writeText(dir_ / "applications/zulmo-terminal.desktop",
                    "[Desktop Entry]\nType=Application\nName=Zulmo Terminal\nExec=" +
                        program_.string() + " -title zulmo\n");
    // The catalog sees only this folder. Its callback reads dir_ through `this`, so it depends on
    // this object staying where it was built.
    catalog_ = std::make_shared<GioAppCatalog>([this] { return std::vector{dir_.path()}; });
    // One catalog is shared by the provider and the running-apps source, so listing, launching and
    // quitting resolve against the same entries.
    provider_ = std::make_unique<AppsProvider>(
        catalog_,
        std::make_shared<LinuxRunningApps>(catalog_, DBusService::of(io_.get_executor())));
  }

  const std::filesystem::path& program() const { return program_; }

  ToolResult call(const std::string& tool, JSONObject arguments = {}) {
    // Sends a tool name and arguments to the provider and waits through test::runTask for the
    // ToolResult.
    return test::runTask(provider_->call(tool, std::move(arguments)));
  }

  // The open apps with the entry's id.
  std::vector<nlohmann::json> terminals() {
    // Parses the list answer as a JSON array and keeps only apps whose bundle_id is the entry's
    // file name without .desktop, so other apps on the machine are ignored.
    const auto result = call("list_running_apps");
    EXPECT_FALSE(result.failed());
    std::vector<nlohmann::json> found;
    for (const auto& app : nlohmann::json::parse(*result.firstText())) {
      if (app.value("bundle_id", "") == "zulmo-terminal") found.push_back(app);
    }
    return found;
  }

 private:
  // Declared first, so it is destroyed after the provider that was built on its executor.
  boost::asio::io_context io_;  // holds the D-Bus service the apps are asked through
  test::TempDir dir_;
  std::filesystem::path program_;
  std::shared_ptr<GioAppCatalog> catalog_;
  std::unique_ptr<AppsProvider> provider_;
};

// Skips unless Xvfb, openbox and xterm are all on PATH. Each test calls start itself to choose
// whether a window manager runs.
class X11AppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "openbox", "xterm"}) {
      if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
  }

  // An X server of our own, with openbox when `windowManager`.
  void start(bool windowManager) {
    // Clearing WAYLAND_DISPLAY and pointing both buses at a missing socket leaves the X server as
    // the only session the code under test can reach.
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
    // A display number of its own, away from the low numbers desktops and other tests take.
    // -noreset: the server would otherwise reset whenever its last client leaves, and refuse the
    // clients that arrive meanwhile.
    std::random_device random;
    std::string number;
    // Allows up to five tries. A try is spent when a lock file shows the display in use, or when
    // Xvfb writes no complete number, for instance because another server took the display first.
    for (int attempt = 0; attempt < 5 && number.find('\n') == std::string::npos; ++attempt) {
      // Candidates range from 200 to 20199.
      const int candidate = 200 + static_cast<int>(random() % 20000);
      if (std::filesystem::exists("/tmp/.X" + std::to_string(candidate) + "-lock")) continue;
      // With -displayfd 1, Xvfb writes the display number it serves, followed by a newline, to
      // descriptor 1 once ready; that output is read through output() below.
      server_ = std::make_unique<test::SpawnedProcess>(
          "Xvfb",
          std::vector<std::string>{":" + std::to_string(candidate), "-displayfd", "1", "-screen",
                                   "0", "800x600x24", "-nolisten", "tcp", "-noreset"},
          true);
      ASSERT_GT(server_->pid(), 0);
      // Clearing discards a partial reply left by an earlier try.
      number.clear();
      pollfd ready{server_->output(), POLLIN, 0};
      // Reads until a newline arrives. poll waits up to ten seconds for each read, and end of file
      // or a read error ends the try.
      while (number.find('\n') == std::string::npos && ::poll(&ready, 1, 10'000) == 1) {
        char buffer[32];
        const ssize_t n = ::read(server_->output(), buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
    // A reply of "213\n" gives the display ":213".
    display_ = ":" + number.substr(0, number.find('\n'));
    env_.set("DISPLAY", display_);
    if (windowManager) {
      manager_ = std::make_unique<test::SpawnedProcess>("openbox",
                                                        std::vector<std::string>{"--sm-disable"});
      // openbox counts as ready once X11ClientList can connect and read a client list on the new
      // display.
      ASSERT_TRUE(eventually([&] {
        auto x11 = X11ClientList::connect(display_);
        return x11 && x11->clients().has_value();
      })) << "openbox did not start on "
          << display_;
    }
  }

  // Stops the terminals first, then openbox, then the X server they all connect to.
  void TearDown() override {
    terminals_.clear();
    manager_.reset();
    server_.reset();
  }

  // Each terminal runs the copied program with no arguments. The returned reference stays valid as
  // more are added, because the vector holds unique_ptrs.
  test::SpawnedProcess& openTerminal() {
    terminals_.push_back(std::make_unique<test::SpawnedProcess>(apps_.program().string(),
                                                                std::vector<std::string>{}));
    return *terminals_.back();
  }

  test::EnvGuard env_;
  std::unique_ptr<test::SpawnedProcess> server_;
  std::unique_ptr<test::SpawnedProcess> manager_;
  std::vector<std::unique_ptr<test::SpawnedProcess>> terminals_;
  std::string display_;
  // Declared last, so it is destroyed first among the members, before env_ restores the
  // environment.
  TerminalApps apps_;
};

TEST_F(X11AppsTest, ListsAndClosesAnOpenApp) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  auto& terminal = openTerminal();
  // active true needs openbox to have focused the new window. On timeout, the message shows the
  // whole list.
  ASSERT_TRUE(eventually([&] {
    const auto found = apps_.terminals();
    return found.size() == 1 && found[0]["active"] == true;
  })) << *apps_.call("list_running_apps").firstText();
  const auto app = apps_.terminals().at(0);
  EXPECT_EQ(app["name"], "Zulmo Terminal");
  EXPECT_EQ(app["hidden"], false);

  // A lowercase name still finds the app, so the match is expected to ignore case.
  const auto result = apps_.call("quit_app", {{"app", "zulmo terminal"}});
  EXPECT_EQ(*result.firstText(), "Asked Zulmo Terminal to quit.");
  EXPECT_TRUE(eventually([&] { return !terminal.running(); })) << "the close request was ignored";
  // Once the window has closed, the listing no longer reports the app.
  EXPECT_TRUE(apps_.terminals().empty());
}

// Asks the window manager to minimize every window of process `pid`, as a taskbar would.
void minimize(const std::string& display, pid_t pid) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  // Interns an atom by name, creating it if absent (only_if_exists is 0), and frees the reply.
  const auto atom = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(strlen(name)), name),
        nullptr);
    const xcb_atom_t value = reply->atom;
    free(reply);
    return value;
  };
  // A separate X11ClientList connection lists the managed windows with their pids, so only `pid`'s
  // windows are targeted.
  auto x11 = X11ClientList::connect(display);
  ASSERT_TRUE(x11);
  const auto windows = x11->clients();
  ASSERT_TRUE(windows.has_value());
  for (const auto& window : *windows) {
    if (window.pid != pid) continue;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window.id;
    event.type = atom("WM_CHANGE_STATE");
    event.data.data32[0] = 3;  // IconicState
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
  }
  // Waiting on this reply forces a round trip, so the queued client messages have reached the
  // server before disconnecting.
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
}

TEST_F(X11AppsTest, MinimizedAppsAreHidden) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  auto& first = openTerminal();
  openTerminal();
  ASSERT_TRUE(eventually([&] { return apps_.terminals().size() == 2; }));
  ASSERT_NO_FATAL_FAILURE(minimize(display_, first.pid()));
  EXPECT_TRUE(eventually([&] {
    const auto found = apps_.terminals();
    // Exactly one of the two must be hidden; the test does not assume which of them the list gives
    // first.
    return found.size() == 2 && (found[0]["hidden"] == true) != (found[1]["hidden"] == true);
  })) << *apps_.call("list_running_apps").firstText();
}

TEST_F(X11AppsTest, QuitAsksEveryInstance) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  auto& first = openTerminal();
  auto& second = openTerminal();
  ASSERT_TRUE(eventually([&] { return apps_.terminals().size() == 2; }));
  // One quit call is expected to reach both instances and answer once, under the entry's name.
  EXPECT_EQ(*apps_.call("quit_app", {{"app", "zulmo-terminal"}}).firstText(),
            "Asked Zulmo Terminal to quit.");
  EXPECT_TRUE(eventually([&] { return !first.running() && !second.running(); }));
}

TEST_F(X11AppsTest, LaunchesFromTheDesktopEntry) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  // launch_app finds the entry by display name and starts it from its Exec line, so the terminal
  // listed here was started by the catalog, not by openTerminal.
  const auto opened = apps_.call("launch_app", {{"app", "Zulmo Terminal"}});
  ASSERT_FALSE(opened.failed()) << *opened.firstText();
  EXPECT_EQ(*opened.firstText(), "Opened Zulmo Terminal.");
  ASSERT_TRUE(eventually([&] { return apps_.terminals().size() == 1; }));
  EXPECT_EQ(*apps_.call("quit_app", {{"app", "Zulmo Terminal"}}).firstText(),
            "Asked Zulmo Terminal to quit.");
  EXPECT_TRUE(eventually([&] { return apps_.terminals().empty(); }));
}

// Without openbox, no managed client list exists, so the running process stands in for the app.
TEST_F(X11AppsTest, WithoutAWindowManagerProcessesStandIn) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  auto& terminal = openTerminal();
  std::vector<nlohmann::json> found;
  ASSERT_TRUE(eventually([&] {
    found = apps_.terminals();
    return found.size() == 1;
  }));
  // Nothing tells which window is in front, nor closes one: the answers say so.
  EXPECT_TRUE(found[0]["active"].is_null());
  EXPECT_EQ(*apps_.call("quit_app", {{"app", "Zulmo Terminal"}}).firstText(),
            "Zulmo Terminal offers no way to ask it to quit, so it was ended with a signal "
            "(SIGTERM): it could not ask about unsaved work.");
  EXPECT_TRUE(eventually([&] { return !terminal.running(); }));
}

// With no display and no bus, every tool still answers in text: the list is an empty array, and
// launch and quit fail with their reasons.
TEST(AppsWithoutDisplayTest, EveryToolAnswers) {
  test::EnvGuard env;
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
  TerminalApps apps;
  struct Case {
    const char* tool;
    JSONObject arguments;
    bool failed;
    const char* text;
  };
  const Case cases[] = {
      {"list_running_apps", {}, false, "[]"},
      {"launch_app",
       {{"app", "Zulmo Terminal"}},
       true,
       "Could not open that app: No desktop session is running to show it in."},
      {"quit_app",
       {{"app", "Zulmo Terminal"}},
       true,
       "\"Zulmo Terminal\" is not running, so there is nothing to quit."},
  };
  // The tool name is streamed with each failure, so the failing case can be told apart.
  for (const auto& c : cases) {
    const auto result = apps.call(c.tool, c.arguments);
    EXPECT_EQ(result.failed(), c.failed) << c.tool;
    EXPECT_EQ(*result.firstText(), c.text) << c.tool;
  }
}

// DISPLAY names a display number nothing serves, so launch gets past the no-session check. The app
// names carry shell syntax: both calls must fail, and the marker would appear if any name reached
// a shell.
TEST(AppsWithoutDisplayTest, NamesNeverReachAShell) {
  test::EnvGuard env;
  env.set("DISPLAY", ":65000");
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
  TerminalApps apps;
  test::TempDir dir;
  const std::string marker = (dir / "ran").string();
  for (const std::string& app :
       {"Zulmo Terminal; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`"}) {
    EXPECT_TRUE(apps.call("launch_app", {{"app", app}}).failed()) << app;
    EXPECT_TRUE(apps.call("quit_app", {{"app", app}}).failed()) << app;
  }
  // None of the six calls created the marker.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace zulmo
