#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/activity_commands.h"
#include "app/command_line.h"
#include "app/control_commands.h"
#include "app/control_socket.h"
#include "app/headless.h"
#include "mcpkit/stores/app_paths.h"
#ifdef ZULMO_HAS_GUI
#include "gui/tray_app.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
// Qt's D-Bus layer never frees the interface descriptions it read from a tray host (once per
// process, in Qt itself); sanitizer builds must not count that as ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6DBus.so\n"; }
#endif

namespace {
[[maybe_unused]] bool hasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = zulmo::parseCommandLine(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "zulmo: " << *error << "\n";
    return 2;
  }
  const auto& line = std::get<zulmo::CommandLine>(parsed);
  switch (line.verb) {
    case zulmo::CommandLine::Verb::help:
      std::cout << zulmo::usageText();
      return 0;
    case zulmo::CommandLine::Verb::activity:
      return zulmo::runActivityCommand(line.activityArgs, std::cout, std::cerr);
    case zulmo::CommandLine::Verb::setup:
      return zulmo::runSetupCommand(line.controlArgs, std::cout, std::cerr);
    case zulmo::CommandLine::Verb::control:
      return zulmo::runControlCommand(line.controlArgs, std::cout, std::cerr);
    case zulmo::CommandLine::Verb::settings: {
      const auto reply = zulmo::sendControlCommand(
          zulmo::controlSocketPath(zulmo::appDataDirectory()), {"settings"});
      if (reply) {
        if (!reply->text.empty())
          (reply->status == 0 ? std::cout : std::cerr) << reply->text << "\n";
        return reply->status;
      }
#ifdef ZULMO_HAS_GUI
      if (hasDisplay()) return zulmo::runTrayApp(argc, argv, {.port = {}, .showSettings = true});
#endif
      std::cerr << "zulmo: Zulmo is not running, and without a display it has no settings "
                   "window; see zulmo --help for the settings file.\n";
      return 1;
    }
    case zulmo::CommandLine::Verb::headless:
#ifdef ZULMO_HAS_GUI
      if (!line.headless && hasDisplay()) {
        return zulmo::runTrayApp(
            argc, argv,
            {.port = line.port, .showSettings = false, .checkForUpdates = line.checkForUpdates});
      }
#endif
      return zulmo::runHeadless({line.port});
  }
  return 2;
}
