// The tray face of zulmo. zulmo execs it when a display is present, so the daemon itself never
// loads Qt; run directly it takes the same command line.
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "gui/tray_app.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt's D-Bus layer never frees the interface descriptions it read from a tray host (once per
// process, in Qt itself); sanitizer builds must not count that as ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6DBus.so\n"; }
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = zulmo::parseCommandLine(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "zulmo: " << *error << "\n";
    return 2;
  }
  const auto& line = std::get<zulmo::CommandLine>(parsed);
  if (line.verb == zulmo::CommandLine::Verb::settings)
    return zulmo::runTrayApp(argc, argv, {.port = {}, .showSettings = true});
  if (line.verb != zulmo::CommandLine::Verb::headless || line.headless) {
    std::cerr << "zulmo-tray: only the tray app runs here; see zulmo --help\n";
    return 2;
  }
  return zulmo::runTrayApp(
      argc, argv,
      {.port = line.port, .showSettings = false, .checkForUpdates = line.checkForUpdates});
}
