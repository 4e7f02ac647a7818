#include "gui/tray_app.h"

#include <iostream>
#include <memory>

#include <QApplication>
#include <QPointer>

#include "app/app_instance.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/settings_opener.h"
#include "gui/settings/settings_view.h"

namespace zulmo {

int runTrayApp(int argc, char** argv, const TrayAppOptions& options) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zulmo"));
  QApplication::setQuitOnLastWindowClosed(false);

  auto opened = AppInstance::open({.port = options.port, .showSettings = [] {
                                     QMetaObject::invokeMethod(qApp, &SettingsOpener::show);
                                   }});
  if (auto* failure = std::get_if<AppInstance::Failure>(&opened)) {
    std::cerr << "zulmo: " << failure->message << "\n";
    return 1;
  }
  auto& app = *std::get<std::unique_ptr<AppInstance>>(opened);
  ControllerBridge bridge(app.controller());
  QPointer<SettingsView> settings;
  SettingsOpener::install([&] {
    if (!settings) {
      settings = new SettingsView(bridge);
      settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    settings->show();
    settings->raise();
    settings->activateWindow();
  });
  bridge.run([](ServerController& c) -> Task<void> {
    co_await c.refreshPermissions();
    if (c.autoStart()) co_await c.start();
  });
  const int status = QApplication::exec();
  delete settings;
  app.quit();
  app.join();
  return status;
}

}  // namespace zulmo
