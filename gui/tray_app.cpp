#include "gui/tray_app.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QPointer>
#include <boost/asio/signal_set.hpp>

#include "app/app_instance.h"
#include "app/control_commands.h"
#include "app/control_socket.h"
#include "app/instance_lock.h"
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

namespace zulmo {
namespace {

// A second launch hands over to the running instance: it shows its settings window. The running
// one takes the data folder's lock a moment before its control socket answers; a launch in that
// moment waits for the socket rather than giving up.
int handOver() {
  const auto folder = appDataDirectory();
  std::optional<ControlReply> reply;
  for (int i = 0; i < 100; ++i) {
    reply = sendToRunningInstance(folder, {std::string(kShowSettingsVerb)});
    if (reply || !InstanceLock::isHeld(folder)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!reply) {
    std::cout << kAlreadyRunningText << "\n";
    return 0;
  }
  if (!reply->text.empty()) (reply->status == 0 ? std::cout : std::cerr) << reply->text << "\n";
  return reply->status;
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
       // `zulmo quit`: the same quit as the tray's and the settings window's.
       .quit = [] { QMetaObject::invokeMethod(qApp, [] { AppShell::instance().quit(); }); }});
  if (auto* failure = std::get_if<AppInstance::Failure>(&opened)) {
    if (failure->alreadyRunning) return handOver();
    std::cerr << "zulmo: " << failure->message << "\n";
    return 1;
  }
  auto& app = *std::get<std::unique_ptr<AppInstance>>(opened);
  if (app.controlError()) {
    std::cerr << "zulmo: cannot open the control socket, so zulmo settings|status|start|stop "
                 "will not reach this instance: "
              << *app.controlError() << "\n";
  }
  ControllerBridge bridge(app.controller());
  UpdateChecker updates(app.settings(), QStringLiteral(ZULMO_VERSION));
  auto context = std::make_shared<SettingsContext>(SettingsContext::standard(app.settings()));
  context->checkForUpdates = [&updates] { updates.checkForUpdates(); };
  QPointer<SettingsView> settings;
  SettingsOpener::install([&] {
    if (!settings) {
      settings = new SettingsView(bridge, *context);
      settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    settings->show();
    settings->raise();
    settings->activateWindow();
  });

  // Quitting always goes through the controller's stop(): the listener and the relay link are
  // closed before the event loop ends.
  bool quitting = false;
  auto quit = [&] {
    if (quitting) return;
    quitting = true;
    bridge.run([](ServerController& c) { return c.stop(); }, [] { QApplication::quit(); });
  };
  AppShell::instance().installQuit(quit);
  TrayIcon tray(bridge, app.settings(),
                {.showSettings = [] { SettingsOpener::show(); },
                 .checkForUpdates = [&updates] { updates.checkForUpdates(); },
                 .quit = quit});

  boost::asio::signal_set stopSignals(app.runtime().context(), SIGINT, SIGTERM);
  stopSignals.async_wait([&quit](const boost::system::error_code& error, int) {
    if (!error) QMetaObject::invokeMethod(qApp, quit, Qt::QueuedConnection);
  });

  bridge.run([](ServerController& c) -> Task<void> {
    co_await c.refreshPermissions();
    if (c.autoStart()) co_await c.start();
  });
  QPointer<WelcomeWindow> welcome;
  if (WelcomeWindow::mustShowAtLaunch(*app.settings()))
    welcome = WelcomeWindow::open(bridge, context);
  if (options.checkForUpdates) updates.checkForUpdates();
  if (options.showSettings)
    QMetaObject::invokeMethod(qApp, &SettingsOpener::show, Qt::QueuedConnection);

  const int status = QApplication::exec();
  AppShell::instance().installQuit({});
  delete settings;
  delete welcome;
  // Also after a quit Qt decided on its own (the session ending): stop first, then the runtime.
  app.quit();
  app.join();
  return status;
}

}  // namespace zulmo
