#include "app/headless.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/signal_set.hpp>

#include "app/app_instance.h"
#include "app/client_setup.h"
#include "app/server_controller.h"

namespace zulmo {

namespace {

// The notification's "Open Settings": this program's settings window, attached to this instance,
// on the display of the session the notification was shown in. Nothing without a display.
void openSettingsWindow() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  std::string program = self.string();
  std::string verb = "settings";
  char* argv[] = {program.data(), verb.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = -1;
  if (::posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) == 0) {
    // Reaped on a thread of its own: the face lives as long as the person keeps it open.
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int runHeadless(const HeadlessOptions& options) {
  auto opened = AppInstance::open(
      {.port = options.port, .showSettings = {}, .openSettings = openSettingsWindow, .quit = {}});
  if (auto* failure = std::get_if<AppInstance::Failure>(&opened)) {
    std::cerr << "zulmo: " << failure->message << "\n";
    return 1;
  }
  auto& app = *std::get<std::unique_ptr<AppInstance>>(opened);
  if (app.controlError()) {
    std::cerr << "zulmo: cannot open the control socket, so zulmo status|start|stop will not "
                 "reach this instance: "
              << *app.controlError() << "\n";
  }

  std::atomic<int> status = 0;
  // Says where the public address stands whenever the tunnel comes up or drops (for the journal).
  ServerController::Subscription relayWatch;
  app.controller()->spawn([&](ServerController& c) -> Task<void> {
    relayWatch = c.observe([&c, last = RelayState::off](ServerController::Field field) mutable {
      if (field != ServerController::Field::relayState || c.relayState() == last) return;
      last = c.relayState();
      if (last == RelayState::connected && c.publicAddress()) {
        std::cout << "Public address: " << *c.publicAddress() << std::endl;
      } else if (last == RelayState::retrying) {
        std::cout << relayStatusDetail(last, c.isRunning()) << std::endl;
      }
    });
    co_await c.refreshPermissions();
    if (!c.autoStart()) {
      std::cout << "Zulmo is stopped (autoStartServer is off); start it with: zulmo start"
                << std::endl;
      co_return;
    }
    co_await c.start();
    if (!c.isRunning()) {
      std::cerr << "zulmo: " << c.lastError().value_or("the server did not start") << "\n";
      status = 1;
      app.runtime().stop();
      co_return;
    }
    std::cout << "Zulmo is serving " << c.endpoint() << "\n"
              << "Access key: " << app.tokens().url().string()
              << " (send it as \"Authorization: Bearer KEY\")\n"
              << "Stop with Ctrl-C." << std::endl;
  });

  boost::asio::signal_set signals(app.runtime().context(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (!error) app.quit();
  });
  // Returns once the runtime was stopped and the blocking work under way has finished; the
  // requests still suspended go with the runtime, and the programs they ran are killed with them.
  app.join();
  return status;
}

}  // namespace zulmo
