#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/activity_commands.h"
#include "app/app_instance.h"
#include "app/command_line.h"
#include "app/control_commands.h"
#include "app/control_socket.h"
#include "app/headless.h"
#include "app/instance_lock.h"
#include "mcpkit/stores/app_paths.h"

namespace {
bool hasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// The tray face lives in zulmo-tray beside this program, so a daemon never maps Qt and its
// dependencies (two thirds of its resident memory). Returns only when there is no tray face to
// run: 1 with the reason printed when it exists but cannot start, -1 when it is not installed.
int execTrayApp(char** argv) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return -1;
  const auto tray = self.parent_path() / "zulmo-tray";
  if (!std::filesystem::exists(tray, ec)) return -1;
  ::execv(tray.c_str(), argv);
  std::cerr << "zulmo: cannot start " << tray.string() << ": " << std::strerror(errno) << "\n";
  return 1;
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
    case zulmo::CommandLine::Verb::version:
      std::cout << "zulmo " ZULMO_VERSION "\n";
      return 0;
    case zulmo::CommandLine::Verb::activity:
      return zulmo::runActivityCommand(line.activityArgs, std::cout, std::cerr);
    case zulmo::CommandLine::Verb::setup:
      return zulmo::runSetupCommand(line.controlArgs, std::cout, std::cerr);
    case zulmo::CommandLine::Verb::control:
      return zulmo::runControlCommand(line.controlArgs, std::cout, std::cerr);
    case zulmo::CommandLine::Verb::settings: {
      const auto folder = zulmo::appDataDirectory();
      auto reply = zulmo::sendToRunningInstance(folder, {"settings"});
      // One that is still starting holds the lock a moment before its socket answers.
      for (int i = 0; i < 100 && !reply && zulmo::InstanceLock::isHeld(folder); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reply = zulmo::sendToRunningInstance(folder, {"settings"});
      }
      // The headless service has no window: the tray program opens one attached to it.
      if (reply && zulmo::showsNoWindow(*reply) && hasDisplay()) {
        if (const int status = execTrayApp(argv); status >= 0) return status;
      }
      if (reply) {
        if (!reply->text.empty())
          (reply->status == 0 ? std::cout : std::cerr) << reply->text << "\n";
        return reply->status;
      }
      if (hasDisplay()) {
        if (const int status = execTrayApp(argv); status >= 0) return status;
      }
      std::cerr << "zulmo: Zulmo is not running, and without a display it has no settings "
                   "window; see zulmo --help for the settings file.\n";
      return 1;
    }
    case zulmo::CommandLine::Verb::headless:
      if (!line.headless && hasDisplay()) {
        if (const int status = execTrayApp(argv); status >= 0) return status;
      }
      return zulmo::runHeadless({line.port});
  }
  return 2;
}
