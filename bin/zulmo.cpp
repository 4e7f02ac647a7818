#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/activity_commands.h"
#include "app/command_line.h"
#include "app/control_commands.h"
#include "app/headless.h"
#ifdef ZULMO_HAS_GUI
#include "gui/tray_app.h"
#endif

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
    case zulmo::CommandLine::Verb::headless:
#ifdef ZULMO_HAS_GUI
      if (!line.headless && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))) {
        return zulmo::runTrayApp(argc, argv, {line.port});
      }
#endif
      return zulmo::runHeadless({line.port});
  }
  return 2;
}
