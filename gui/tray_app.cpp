#include "gui/tray_app.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <boost/asio/signal_set.hpp>

#include "app/app_instance.h"
#include "app/control_commands.h"
#include "app/control_socket.h"
#include "app/instance_lock.h"
#include "app/runtime.h"
#include "gui/kit/app_icon.h"
#include "gui/kit/app_shell.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/settings_opener.h"
#include "gui/settings/settings_context.h"
#include "gui/settings/settings_view.h"
#include "gui/settings/welcome_window.h"
#include "gui/tray_icon.h"
#include "gui/update_checker.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

// Asks the running instance to show its settings window. Nothing when none answered; the
// answer kAlreadyRunningText says it has no window of its own (the headless service). The running
// one takes the data folder's lock a moment before its control socket answers; a launch in that
// moment waits for the socket rather than giving up.
std::optional<ControlReply> askForSettings(const std::filesystem::path& folder) {
  std::optional<ControlReply> reply;
  for (int i = 0; i < 100; ++i) {
    reply = sendToRunningInstance(folder, {std::string(kShowSettingsVerb)});
    if (reply || !InstanceLock::isHeld(folder)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return reply;
}

// What a face is made of besides its bridge.
struct Face {
  ControllerBridge& bridge;
  std::shared_ptr<Settings> settings;
  // Ends the program (after stopping the server when it is this process's).
  std::function<void()> quit;
};

// The windows and the tray item over a bridge, until the program ends; returns the exit status.
int runFace(const Face& face, const TrayAppOptions& options) {
  UpdateChecker updates(face.settings, QStringLiteral(ZULMO_VERSION));
  auto context = std::make_shared<SettingsContext>(SettingsContext::standard(face.settings));
  context->checkForUpdates = [&updates] { updates.checkForUpdates(); };
  QPointer<SettingsView> settings;
  SettingsOpener::install([&] {
    if (!settings) {
      settings = new SettingsView(face.bridge, *context);
      settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    settings->show();
    settings->raise();
    settings->activateWindow();
  });
  AppShell::instance().installQuit(face.quit);
  TrayIcon tray(face.bridge, face.settings,
                {.showSettings = [] { SettingsOpener::show(); },
                 .checkForUpdates = [&updates] { updates.checkForUpdates(); },
                 .quit = face.quit});

  QPointer<WelcomeWindow> welcome;
  if (WelcomeWindow::mustShowAtLaunch(*face.settings))
    welcome = WelcomeWindow::open(face.bridge, context);
  if (options.checkForUpdates) updates.checkForUpdates();
  if (options.showSettings)
    QMetaObject::invokeMethod(qApp, &SettingsOpener::show, Qt::QueuedConnection);

  const int status = QApplication::exec();
  AppShell::instance().installQuit({});
  SettingsOpener::install({});
  delete settings;
  delete welcome;
  return status;
}

// Where an attached face listens for later launches, beside the instance's control socket (a
// folder only the user can enter); empty when there is no such folder.
QString faceSocketPath(const std::filesystem::path& dataFolder) {
  const auto places = controlSocketPlaces(dataFolder);
  if (places.paths.empty()) return {};
  auto path = places.paths.front();
  path.replace_extension(".face");
  return QString::fromStdString(path.string());
}

// Asks the face already attached to the instance to show its window; false when there is none.
bool showExistingFace(const QString& path) {
  if (path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(1000)) return false;
  socket.write("settings\n");
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

// The face of a Zulmo that runs in another process (the headless service): the same windows,
// reaching it through the control socket. "Quit Zulmo" quits that Zulmo as `zulmo quit` does;
// closing the windows (or a signal) ends this face only, and the server goes on.
int runAttached(const TrayAppOptions& options) {
  const auto paths = AppPaths::fromEnvironment();
  // One face, however often it is launched: a later launch shows the first one's window.
  const auto facePath = faceSocketPath(paths.data);
  if (showExistingFace(facePath)) return 0;
  QLocalServer faces;
  if (!facePath.isEmpty()) {
    QLocalServer::removeServer(facePath);
    faces.setSocketOptions(QLocalServer::UserAccessOption);
    faces.listen(facePath);
    QObject::connect(&faces, &QLocalServer::newConnection, &faces, [&faces] {
      while (auto* connection = faces.nextPendingConnection()) {
        QObject::connect(connection, &QLocalSocket::disconnected, connection,
                         &QObject::deleteLater);
        SettingsOpener::show();
      }
    });
  }
  // For the windows' own checks (the local model's address); the server's work is the other's.
  Runtime runtime(RuntimeOptions{.networkThreads = 1, .blocking = {}});
  auto bridge = ControllerBridge::attach(paths.data, runtime.executor());
  if (!bridge) {
    std::cout << kAlreadyRunningText << "\n";
    return 0;
  }
  auto settings = std::make_shared<Settings>(paths.settings());
  boost::asio::signal_set stopSignals(runtime.context(), SIGINT, SIGTERM);
  stopSignals.async_wait([](const boost::system::error_code& error, int) {
    if (!error) QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); });
  });
  // Without a tray nothing would be left to reach this face by: it ends with its last window.
  const auto followTray = [] {
    QApplication::setQuitOnLastWindowClosed(!AppShell::instance().trayShown());
  };
  followTray();
  QObject::connect(&AppShell::instance(), &AppShell::trayShownChanged, qApp, followTray);
  // Whatever started it (the app menu, zulmo settings, the login entry), it opens its window.
  auto shown = options;
  shown.showSettings = true;
  auto* link = bridge.get();
  const auto quit = [link] {
    link->act({std::string(kQuitVerb)}, [](const ControlReply&) { QApplication::quit(); });
  };
  const int status = runFace({*bridge, settings, quit}, shown);
  runtime.stop();
  runtime.join();
  return status;
}

}  // namespace

int runTrayApp(int argc, char** argv, const TrayAppOptions& options) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zulmo"));
  QApplication::setApplicationVersion(QStringLiteral(ZULMO_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("zulmo"));
  // Every window wears the colour icon; the tray keeps the monochrome face.
  QApplication::setWindowIcon(appIcon());
  // Zulmo lives in the tray: closing its last window does not quit.
  QApplication::setQuitOnLastWindowClosed(false);

  auto opened = AppInstance::open(
      {.port = options.port,
       .showSettings = [] { QMetaObject::invokeMethod(qApp, &SettingsOpener::show); },
       .openSettings = {},
       // `zulmo quit`: the same quit as the tray's and the settings window's.
       .quit = [] { QMetaObject::invokeMethod(qApp, [] { AppShell::instance().quit(); }); }});
  if (auto* failure = std::get_if<AppInstance::Failure>(&opened)) {
    if (!failure->alreadyRunning) {
      std::cerr << "zulmo: " << failure->message << "\n";
      return 1;
    }
    // Another face shows its own window; a Zulmo without one gets this face attached.
    const auto reply = askForSettings(appDataDirectory());
    if (reply && !showsNoWindow(*reply)) {
      if (!reply->text.empty()) (reply->status == 0 ? std::cout : std::cerr) << reply->text << "\n";
      return reply->status;
    }
    if (!reply) {
      std::cout << kAlreadyRunningText << "\n";
      return 0;
    }
    return runAttached(options);
  }
  auto& app = *std::get<std::unique_ptr<AppInstance>>(opened);
  if (app.controlError()) {
    std::cerr << "zulmo: cannot open the control socket, so zulmo settings|status|start|stop "
                 "will not reach this instance: "
              << *app.controlError() << "\n";
  }
  ControllerBridge bridge(app.controller());

  // Quitting always goes through the controller's stop(): the listener and the relay link are
  // closed before the event loop ends.
  bool quitting = false;
  auto quit = [&] {
    if (quitting) return;
    quitting = true;
    bridge.run([](ServerController& c) { return c.stop(); }, [] { QApplication::quit(); });
  };
  boost::asio::signal_set stopSignals(app.runtime().context(), SIGINT, SIGTERM);
  stopSignals.async_wait([&quit](const boost::system::error_code& error, int) {
    if (!error) QMetaObject::invokeMethod(qApp, quit, Qt::QueuedConnection);
  });

  bridge.run([](ServerController& c) -> Task<void> {
    co_await c.refreshPermissions();
    if (c.autoStart()) co_await c.start();
  });
  const int status = runFace({bridge, app.settings(), quit}, options);
  // Also after a quit Qt decided on its own (the session ending): stop first, then the runtime.
  app.quit();
  app.join();
  return status;
}

}  // namespace zulmo
