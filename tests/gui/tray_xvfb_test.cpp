// The tray item on a real X server (Xvfb) with a StatusNotifierWatcher (python3-dbusmock) on a
// private session bus: it waits for the tray, registers with it, and a click opens the panel;
// without a tray the General pane carries the panel's controls; `zulmo quit` ends the program.
// With ZULMO_SCREENSHOT_DIR set, it also saves the panel in each state and the icon at 1x and 2x.
#include "gui/tray_icon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QHostAddress>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include "app/app_settings.h"
#include "app/control_socket.h"
#include "app/runtime.h"
#include "gui/kit/app_shell.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/motion_preference.h"
#include "gui/menu_panel.h"
#include "gui/settings/general_settings.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/stores/settings.h"
#include "tests/gui/support/connected_relay.h"
#include "tests/gui/support/controller_fixture.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace zulmo {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Xvfb on a display number it picks itself, the private bus, and the application on both.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const std::string fd = std::to_string(pipe[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd,   "-screen", "0",
                                     "1280x800x24",   "-nolisten",  "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    const int failed = posix_spawn(&xvfb_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (failed != 0) {
      xvfb_ = -1;
      ::close(pipe[0]);
      GTEST_SKIP() << "Xvfb is not installed";
    }
    std::string display;
    char c = 0;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(pipe[0]);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    bus_ = test::PrivateBus::start();
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed";
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    // dconf would hold a shared session-bus connection, and GLib raises SIGTERM when the bus
    // it was on goes away at the end.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("WAYLAND_DISPLAY");
    app_ = new QApplication(argc_, argv_);
  }

  void TearDown() override {
    delete app_;
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
    bus_.reset();
  }

  // Starts a StatusNotifierWatcher that records calls and says a host is there.
  static bool startWatcher() {
    if (!bus_->startMock(kWatcher, "/StatusNotifierWatcher", kWatcher)) return false;
    // Plain calls: QDBusInterface would introspect the mock now, and Qt would keep that
    // description (without the properties) for the tray's own look at it.
    bool ok = true;
    for (const char* method : {"RegisterStatusNotifierItem", "RegisterStatusNotifierHost"}) {
      ok = ok && callMock("AddMethod", {kWatcher, method, "s", "", ""});
    }
    ok = ok && callMock("AddProperty", {kWatcher, "IsStatusNotifierHostRegistered",
                                        QVariant::fromValue(QDBusVariant(true))});
    ok = ok && callMock("AddProperty",
                        {kWatcher, "ProtocolVersion", QVariant::fromValue(QDBusVariant(0))});
    ok = ok && callMock("AddProperty", {kWatcher, "RegisteredStatusNotifierItems",
                                        QVariant::fromValue(QDBusVariant(QStringList()))});
    return ok;
  }
  static bool hasWatcher() { return bus_->hasOwner(kWatcher); }
  static bool stopWatcher() { return bus_->stopMock(kWatcher); }
  static bool ensureWatcher() { return hasWatcher() || startWatcher(); }

  static QDBusMessage callMockMessage(const char* method, const QVariantList& arguments) {
    auto call = QDBusMessage::createMethodCall(kWatcher, "/StatusNotifierWatcher",
                                               "org.freedesktop.DBus.Mock", method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
  }
  static bool callMock(const char* method, const QVariantList& arguments) {
    return callMockMessage(method, arguments).type() == QDBusMessage::ReplyMessage;
  }

 private:
  pid_t xvfb_ = -1;
  static inline std::unique_ptr<test::PrivateBus> bus_;
  QApplication* app_ = nullptr;
  int argc_ = 1;
  char name_[12] = "zulmo-tests";
  char* argv_[2] = {name_, nullptr};
};

// The items the watcher was asked to register.
QStringList registeredItems() {
  const QDBusMessage reply =
      XvfbEnvironment::callMockMessage("GetMethodCalls", {"RegisterStatusNotifierItem"});
  QStringList items;
  if (reply.type() != QDBusMessage::ReplyMessage) return items;
  // a(tav): each call is a time stamp and the arguments.
  const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    quint64 stamp = 0;
    QVariantList arguments;
    list.beginStructure();
    list >> stamp >> arguments;
    list.endStructure();
    if (!arguments.isEmpty()) items << arguments.front().toString();
  }
  list.endArray();
  return items;
}

class TrayTest : public test::ControllerFixture {
 protected:
  TrayTest() { MotionPreference::instance().setOverride(true); }
  ~TrayTest() override {
    tray.reset();
    MotionPreference::instance().setOverride(std::nullopt);
  }

  TrayIcon& makeTray() {
    make();
    tray = std::make_unique<TrayIcon>(*bridge, settings, MenuPanel::Actions{[] {}, [] {}, [] {}});
    return *tray;
  }

  std::unique_ptr<TrayIcon> tray;
};

void save(const QImage& image, const char* name) {
  const char* folder = std::getenv("ZULMO_SCREENSHOT_DIR");
  if (folder == nullptr || *folder == '\0') return;
  EXPECT_TRUE(image.save(QString::fromUtf8(folder) + "/" + name)) << name;
}

// Runs first in its process (each one has its own bus): no tray is there yet.
TEST_F(TrayTest, WaitsForATrayAndRegistersWhenOneComes) {
  if (XvfbEnvironment::hasWatcher()) GTEST_SKIP() << "a tray came before this test";
  auto& icon = makeTray();
  EXPECT_FALSE(icon.isShown());
  EXPECT_TRUE(icon.isWaiting());

  ASSERT_TRUE(XvfbEnvironment::startWatcher());
  ASSERT_TRUE(test::waitUntil([&] { return icon.isShown(); }));
  ASSERT_TRUE(test::waitUntil([] { return !registeredItems().isEmpty(); }));
}

// A tray that goes away (the panel restarting, the extension turned off) takes the item with it:
// the windows carry the panel's controls meanwhile, and the item comes back with the next tray.
TEST_F(TrayTest, FollowsATrayThatGoesAwayAndComesBack) {
  ASSERT_TRUE(XvfbEnvironment::ensureWatcher());
  auto& icon = makeTray();
  ASSERT_TRUE(test::waitUntil([&] { return icon.isShown(); }));
  EXPECT_TRUE(AppShell::instance().trayAvailable());
  auto context = std::make_shared<SettingsContext>();
  context->settings = settings;
  GeneralSettings pane(*bridge, context);
  pane.show();
  EXPECT_FALSE(pane.noTrayLabel()->isVisible());

  ASSERT_TRUE(XvfbEnvironment::stopWatcher());
  ASSERT_TRUE(test::waitUntil([&] { return !icon.isShown(); }));
  EXPECT_FALSE(AppShell::instance().trayShown());
  EXPECT_FALSE(AppShell::instance().trayAvailable());
  EXPECT_TRUE(pane.noTrayLabel()->isVisible());
  EXPECT_TRUE(pane.pauseSwitch()->isVisible());
  // The tray switch says why nothing shows.
  EXPECT_TRUE(pane.menuBarNote()->isVisible());
  EXPECT_TRUE(pane.menuBarNote()->text().contains("no tray on this desktop"));

  ASSERT_TRUE(XvfbEnvironment::startWatcher());
  ASSERT_TRUE(test::waitUntil([&] { return icon.isShown(); }));
  EXPECT_TRUE(AppShell::instance().trayAvailable());
  EXPECT_FALSE(pane.noTrayLabel()->isVisible());
  EXPECT_FALSE(pane.menuBarNote()->isVisible());
}

TEST_F(TrayTest, AClickOnTheItemOpensThePanel) {
  ASSERT_TRUE(XvfbEnvironment::ensureWatcher());
  auto& icon = makeTray();
  ASSERT_TRUE(test::waitUntil([&] { return icon.isShown(); }));
  QStringList items;
  ASSERT_TRUE(test::waitUntil([&] {
    items = registeredItems();
    return !items.isEmpty();
  }));
  // The host's side: a connection of its own calls Activate on the newest item.
  auto host = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                            QStringLiteral("host"));
  ASSERT_TRUE(host.isConnected());
  QString service = items.back();
  QString path = QStringLiteral("/StatusNotifierItem");
  // An item may register as "service/path" or as a bare path on the sender's name.
  if (service.contains('/')) {
    const auto slash = service.indexOf('/');
    path = service.mid(slash);
    service = service.left(slash);
  }
  auto activate = QDBusMessage::createMethodCall(
      service, path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
  activate << 10 << 10;
  host.asyncCall(activate);
  ASSERT_TRUE(test::waitUntil([&] { return icon.panel().isVisible(); }));
  QDBusConnection::disconnectFromBus(QStringLiteral("host"));
}

TEST_F(TrayTest, HiddenWhileShowInMenuBarIsOff) {
  ASSERT_TRUE(XvfbEnvironment::ensureWatcher());
  auto& icon = makeTray();
  ASSERT_TRUE(test::waitUntil([&] { return icon.isShown(); }));
  ASSERT_FALSE(settings->set(AppSettings::showInMenuBar, false));
  ASSERT_TRUE(test::waitUntil([&] { return !icon.isShown(); }));
  ASSERT_FALSE(settings->set(AppSettings::showInMenuBar, true));
  ASSERT_TRUE(test::waitUntil([&] { return icon.isShown(); }));
}

TEST_F(TrayTest, TheContextMenuStartsStopsAndPauses) {
  auto& icon = makeTray();
  auto action = [&](const QString& text) -> QAction* {
    for (auto* a : icon.menu().actions()) {
      if (a->text() == text && a->isVisible()) return a;
    }
    return nullptr;
  };
  ASSERT_NE(action("Settings…"), nullptr);
  ASSERT_NE(action("Quit Zulmo"), nullptr);
  EXPECT_EQ(action("Pause jobs from apps"), nullptr);
  ASSERT_NE(action("Start server"), nullptr);
  action("Start server")->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return action("Stop server") != nullptr; }));
  ASSERT_NE(action("Pause jobs from apps"), nullptr);
  action("Pause jobs from apps")->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return action("Let apps do jobs again") != nullptr; }));
  EXPECT_TRUE(bridge->snapshot().isPaused);
  action("Let apps do jobs again")->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return !bridge->snapshot().isPaused; }));
  action("Stop server")->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return action("Start server") != nullptr; }));
}

// No tray on this desktop (or, when one came in this process already, the icon turned off): the
// General pane says how to reach Zulmo, pauses and quits; it says why a start failed either way.
TEST_F(TrayTest, WithoutATrayTheGeneralPaneCarriesThePanelsControls) {
  const bool trayHere = XvfbEnvironment::hasWatcher();
  if (trayHere) {
    ASSERT_FALSE(settings->set(AppSettings::showInMenuBar, false));
  }
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  port = taken.serverPort();
  auto& icon = makeTray();
  EXPECT_FALSE(icon.isShown());
  EXPECT_FALSE(AppShell::instance().trayShown());
  int quits = 0;
  AppShell::instance().installQuit([&quits] { ++quits; });

  auto context = std::make_shared<SettingsContext>();
  context->settings = settings;
  GeneralSettings pane(*bridge, context);
  pane.resize(560, 600);
  pane.show();
  EXPECT_TRUE(pane.pauseSwitch()->isVisible());
  EXPECT_TRUE(pane.quitButton()->isVisible());
  EXPECT_TRUE(pane.noTrayLabel()->isVisible());
  EXPECT_FALSE(pane.lastErrorLabel()->isVisible());

  QTest::mouseClick(pane.startStopButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane.lastErrorLabel()->isVisible(); }));
  EXPECT_FALSE(bridge->snapshot().isRunning);
  EXPECT_TRUE(pane.lastErrorLabel()->text().contains(QString::number(port)))
      << pane.lastErrorLabel()->text().toStdString();
  save(pane.grab().toImage(), "settings-general-no-tray.png");

  pane.pauseSwitch()->click();
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().isPaused; }));
  EXPECT_TRUE(pane.pauseSwitch()->isChecked());
  pane.pauseSwitch()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !bridge->snapshot().isPaused; }));

  QTest::mouseClick(pane.quitButton(), Qt::LeftButton);
  EXPECT_EQ(quits, 1);
  AppShell::instance().installQuit({});

  // Once the item is in a tray, the panel has them again.
  if (trayHere) {
    ASSERT_FALSE(settings->set(AppSettings::showInMenuBar, true));
  } else {
    ASSERT_TRUE(XvfbEnvironment::startWatcher());
  }
  ASSERT_TRUE(test::waitUntil([&] { return icon.isShown(); }));
  EXPECT_TRUE(AppShell::instance().trayShown());
  EXPECT_FALSE(pane.quitButton()->isVisible());
  EXPECT_FALSE(pane.pauseSwitch()->isVisible());
  EXPECT_FALSE(pane.noTrayLabel()->isVisible());
  // The last error (if pausing left one) stays where the person looks, tray or not.
  EXPECT_EQ(pane.lastErrorLabel()->isVisible(), bridge->snapshot().lastError.has_value());
}

// Screenshots of the panel in each state, as it looks on screen.
TEST_F(TrayTest, PanelInEachState) {
  relay = std::make_shared<test::ConnectedRelay>();
  auto& icon = makeTray();
  auto& panel = icon.panel();
  auto shoot = [&](const char* name) {
    panel.popUp(QRect(900, 0, 24, 24));
    QCoreApplication::processEvents();
    const QImage image = panel.grab().toImage();
    EXPECT_EQ(image.width(), 300 * image.devicePixelRatio());
    save(image, name);
  };
  shoot("tray-panel-asleep.png");
  run([](ServerController& c) { return c.start(); });
  ASSERT_TRUE(
      test::waitUntil([&] { return bridge->snapshot().state == ControllerState::running; }));
  shoot("tray-panel-running-anywhere.png");
  run([](ServerController& c) { return c.setPaused(true); });
  run([](ServerController& c) { return c.refreshActivity(); });
  ASSERT_TRUE(test::waitUntil([&] { return !bridge->snapshot().activity.entries.empty(); }));
  shoot("tray-panel-paused.png");
  run([](ServerController& c) { return c.setPaused(false); });
  run([](ServerController& c) -> Task<void> { co_await c.setRelayEnabled(false); });
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().relayState == RelayState::off; }));
  ASSERT_TRUE(
      test::waitUntil([&] { return bridge->snapshot().state == ControllerState::running; }));
  shoot("tray-panel-running.png");
  panel.close();
}

TEST(TrayIconPicture, AtOneAndTwoTimes) {
  // Each state's picture in a row, dark on light and light on dark.
  const ControllerState states[] = {ControllerState::stopped, ControllerState::starting,
                                    ControllerState::running, ControllerState::busy,
                                    ControllerState::paused};
  for (const double scale : {1.0, 2.0}) {
    const int cell = static_cast<int>(24 * scale);
    QImage strip(cell * 5, cell * 2, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&strip);
    painter.fillRect(0, 0, strip.width(), cell, QColor(240, 240, 240));
    painter.fillRect(0, cell, strip.width(), cell, QColor(36, 36, 36));
    for (int i = 0; i < 5; ++i) {
      for (const auto& [row, ink] :
           {std::pair{0, QColor(Qt::black)}, std::pair{1, QColor(Qt::white)}}) {
        QImage picture = menuBarImage(menuBarEyes(states[i], 0), 0, scale, ink);
        picture.setDevicePixelRatio(1);
        const int offset = (cell - picture.width()) / 2;
        painter.drawImage(i * cell + offset, row * cell + offset, picture);
      }
    }
    painter.end();
    EXPECT_FALSE(strip.isNull());
    save(strip, scale == 1.0 ? "tray-icon-1x.png" : "tray-icon-2x.png");
  }
}

// The real program, as a user starts it on this display.
class Program {
 public:
  Program(std::vector<std::string> args, const std::filesystem::path& errors) {
    args.insert(args.begin(), ZULMO_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status, or nothing while it still runs after 20 s (generous: it is built with ASan).
  std::optional<int> exitStatus() {
    for (int i = 0; i < 2000 && pid_ > 0; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10'000);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    env.set("ZULMO_DATA_DIR", (folder / "data").string());
    env.set("ZULMO_CONFIG_DIR", (folder / "config").string());
    env.set("XDG_RUNTIME_DIR", (folder / "run").string());
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
  }
  std::optional<std::string> status() {
    const auto reply = sendControlCommand(controlSocketPath(folder / "data"), {"status"});
    return reply ? std::optional(reply->text) : std::nullopt;
  }
  bool waitForRunning() {
    for (int i = 0; i < 2000; ++i) {
      if (status() == "Zulmo is running on this computer.") return true;
      ::usleep(10'000);
    }
    return false;
  }
  std::string errors() { return test::readText(folder / "errors.log"); }

  test::TempDir folder;
  test::EnvGuard env;
};

TEST_F(ProgramTest, HandsOverToTheRunningOneAndQuitsCleanlyOnEachSignal) {
  for (const int number : {SIGTERM, SIGINT}) {
    Program first({"--port", "0"}, folder / "errors.log");
    ASSERT_TRUE(waitForRunning()) << errors();

    // A second launch and `zulmo settings` ask the first for its settings window and end.
    Program second({}, folder / "errors.log");
    EXPECT_EQ(second.exitStatus(), 0);
    Program settings({"settings"}, folder / "errors.log");
    EXPECT_EQ(settings.exitStatus(), 0);
    EXPECT_TRUE(status().has_value());

    first.signal(number);
    EXPECT_EQ(first.exitStatus(), 0) << errors();
    EXPECT_EQ(status(), std::nullopt);
    EXPECT_EQ(errors().find("Sanitizer"), std::string::npos) << errors();
  }
}

TEST_F(ProgramTest, QuitEndsTheRunningOneWithExitZero) {
  Program tray({"--port", "0"}, folder / "errors.log");
  ASSERT_TRUE(waitForRunning()) << errors();
  Program quit({"quit"}, folder / "errors.log");
  EXPECT_EQ(quit.exitStatus(), 0) << errors();
  EXPECT_EQ(tray.exitStatus(), 0) << errors();
  EXPECT_EQ(status(), std::nullopt);
  Program again({"quit"}, folder / "errors.log");
  EXPECT_EQ(again.exitStatus(), 0) << errors();
  EXPECT_EQ(errors().find("Sanitizer"), std::string::npos) << errors();
}

TEST_F(ProgramTest, SettingsStartsTheTrayAppWhenNoneRuns) {
  Program settings({"settings"}, folder / "errors.log");
  ASSERT_TRUE(waitForRunning()) << errors();
  settings.signal(SIGTERM);
  EXPECT_EQ(settings.exitStatus(), 0) << errors();
}

// The command of the desktop entry (its Exec line), with this build's program for "zulmo".
std::vector<std::string> desktopEntryCommand() {
  std::istringstream entry(test::readText(ZULMO_DESKTOP_ENTRY));
  std::string line;
  while (std::getline(entry, line)) {
    if (line.rfind("Exec=", 0) != 0) continue;
    std::istringstream words(line.substr(5));
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    if (!command.empty()) command.erase(command.begin());  // the program; Program adds ours
    return command;
  }
  return {};
}

// The names of the top-level windows on the display.
std::string windowNames() {
  std::string text;
  if (FILE* pipe = ::popen("xwininfo -root -tree 2>/dev/null", "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

// With the headless service running, the app menu's entry opens a settings window attached to it,
// instead of saying "already running"; the service goes on serving when that window's face ends.
TEST_F(ProgramTest, TheDesktopEntryOpensTheSettingsOfTheRunningService) {
  if (windowNames().empty()) GTEST_SKIP() << "xwininfo is not installed";
  Program service({"--headless", "--port", "0"}, folder / "errors.log");
  ASSERT_TRUE(waitForRunning()) << errors();
  const auto command = desktopEntryCommand();
  ASSERT_EQ(command, std::vector<std::string>{"settings"});
  EXPECT_EQ(windowNames().find("\"Zulmo Settings\""), std::string::npos);
  Program face(command, folder / "errors.log");
  ASSERT_TRUE(test::waitUntil([] {
    return windowNames().find("\"Zulmo Settings\"") != std::string::npos;
  })) << errors();
  // A second launch shows that face's window instead of opening another face.
  Program again(command, folder / "errors.log");
  EXPECT_EQ(again.exitStatus(), 0) << errors();
  const auto names = windowNames();
  const auto first = names.find("\"Zulmo Settings\"");
  EXPECT_EQ(names.find("\"Zulmo Settings\"", first + 1), std::string::npos) << names;
  face.signal(SIGTERM);
  EXPECT_EQ(face.exitStatus(), 0) << errors();
  EXPECT_EQ(status(), "Zulmo is running on this computer.");
  service.signal(SIGTERM);
  EXPECT_EQ(service.exitStatus(), 0) << errors();
  EXPECT_EQ(errors().find("Sanitizer"), std::string::npos) << errors();
}

// A face attached to the service through its control socket: the state, the actions and the
// errors are the service's.
TEST_F(ProgramTest, AnAttachedFaceShowsTheServicesStateErrorsAndActsOnIt) {
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  const auto takenPort = taken.serverPort();
  ASSERT_FALSE(
      Settings(folder / "config" / "settings.json").set(AppSettings::autoStartServer, false));
  Program service({"--headless", "--port", std::to_string(takenPort)}, folder / "errors.log");
  ASSERT_TRUE(test::waitUntil([&] { return status() == "Zulmo is stopped."; })) << errors();

  Runtime runtime({.networkThreads = 1, .blocking = {}});
  auto bridge = ControllerBridge::attach(folder / "data", runtime.executor());
  ASSERT_NE(bridge, nullptr);
  EXPECT_TRUE(bridge->attached());
  EXPECT_TRUE(bridge->ready());
  EXPECT_FALSE(bridge->snapshot().tools.empty());
  auto context = std::make_shared<SettingsContext>();
  context->settings = std::make_shared<Settings>(folder / "config" / "settings.json");
  GeneralSettings pane(*bridge, context);
  pane.resize(560, 600);
  pane.show();
  EXPECT_EQ(pane.startStopButton()->text(), "Start");

  // The service's own failure shows in this window.
  QTest::mouseClick(pane.startStopButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane.lastErrorLabel()->isVisible(); }));
  EXPECT_TRUE(pane.lastErrorLabel()->text().contains(QString::number(takenPort)))
      << pane.lastErrorLabel()->text().toStdString();

  taken.close();
  QTest::mouseClick(pane.startStopButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return pane.startStopButton()->text() == "Stop"; }));
  EXPECT_EQ(status(), "Zulmo is running on this computer.");
  // A change made elsewhere shows too.
  ASSERT_TRUE(sendControlCommand(controlSocketPath(folder / "data"), {"pause"}));
  ASSERT_TRUE(test::waitUntil([&] { return bridge->snapshot().isPaused; }));
  QTest::mouseClick(pane.startStopButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return status() == "Zulmo is stopped."; }));

  // The service going away is said, not hidden.
  service.signal(SIGTERM);
  EXPECT_EQ(service.exitStatus(), 0) << errors();
  ASSERT_TRUE(test::waitUntil([&] { return !bridge->reachable(); }));
  EXPECT_TRUE(pane.lastErrorLabel()->text().contains("stopped"));
  bridge.reset();
  runtime.stop();
  runtime.join();
}

TEST_F(ProgramTest, HeadlessNeedsNeitherADisplayNorASessionBus) {
  env.set("DISPLAY", "");
  env.set("WAYLAND_DISPLAY", std::nullopt);
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
  Program daemon({"--headless", "--port", "0"}, folder / "errors.log");
  ASSERT_TRUE(waitForRunning()) << errors();
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.exitStatus(), 0) << errors();
}

}  // namespace
}  // namespace zulmo

// Qt's D-Bus layer never frees the interface descriptions it read from the tray host.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6DBus.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const zulmo::test::TempDir home;  // as the other tests' main does
  setenv("ZULMO_DATA_DIR", (home / "data").c_str(), 0);
  setenv("ZULMO_CONFIG_DIR", (home / "config").c_str(), 0);
  ::testing::AddGlobalTestEnvironment(new zulmo::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
