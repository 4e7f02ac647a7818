#pragma once
// AppInstance: one running Zulmo over its data folder. It holds the folder's instance lock, the
// runtime, the controller with its providers and stores, the notifier and the control socket. The
// headless daemon and the tray app each open one and differ only in what they show.
//
// Thread-safety: open() and the destructor on the program's main thread; controller operations
// through controller().spawn(); quit() from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/control_socket.h"
#include "app/runtime.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/token_store.h"

namespace zulmo {

class ControlServer;
class InstanceLock;
class Notifier;
class PermissionStore;
class ServerController;
class Settings;

struct AppInstanceOptions {
  // Overrides the serverPort setting (the command line's --port).
  std::optional<std::uint16_t> port;
  // Shows the settings window: a second launch, `zulmo settings` and the "Open Settings" button
  // of a notification ask for it. Called on the controller's strand; empty when nothing can be
  // shown (headless).
  std::function<void()> showSettings;
  // Opens the settings from a notification's "Open Settings" button where showSettings is empty
  // (the headless service starts a face attached to it). Called on the D-Bus thread; may be empty.
  std::function<void()> openSettings;
  // Ends the program once `zulmo quit` stopped the server and was answered. Called on the
  // controller's strand; empty: quit() (what the headless daemon wants).
  std::function<void()> quit;
  // Set by open(): why the data folder stays readable by others (keepFolderPrivate).
  std::optional<std::string> folderProblem = {};
};

class AppInstance {
 public:
  struct Failure {
    std::string message;          // one line, for the user
    bool alreadyRunning = false;  // another instance owns the data folder
  };

  // Takes the data folder's lock and builds everything; starts nothing. The folders come from
  // the environment (AppPaths::fromEnvironment), read here once and handed to every store.
  static std::variant<std::unique_ptr<AppInstance>, Failure> open(AppInstanceOptions options);
  static std::variant<std::unique_ptr<AppInstance>, Failure> open(AppPaths paths,
                                                                  AppInstanceOptions options);

  // Stops the control socket, then the runtime (waiting for its threads).
  ~AppInstance();
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

  Runtime& runtime() { return runtime_; }
  const std::shared_ptr<ServerController>& controller() const { return controller_; }
  const std::shared_ptr<Settings>& settings() const { return settings_; }
  const TokenStore& tokens() const { return tokens_; }
  const std::filesystem::path& folder() const { return paths_.data; }
  const AppPaths& paths() const { return paths_; }
  // The user's answers for reminders and notes, in force for the tool calls.
  const std::shared_ptr<PermissionStore>& permissions() const { return permissions_; }
  // The notifier whose buttons reach this instance's controller.
  Notifier& notifier() { return *notifier_; }
  // Why no control socket could be opened, when none could (the instance serves anyway).
  const std::optional<std::string>& controlError() const { return controlError_; }

  // Stops the server through the controller, then the runtime; join() returns after that. Safe
  // from any thread, more than once.
  void quit();
  // Returns once the runtime was stopped (by quit() or anyone else).
  void join() { runtime_.join(); }

 private:
  AppInstance(AppPaths paths, std::unique_ptr<InstanceLock> lock, AppInstanceOptions options);

  AppPaths paths_;
  std::unique_ptr<InstanceLock> lock_;
  AppInstanceOptions options_;
  std::shared_ptr<Settings> settings_;
  TokenStore tokens_;
  std::shared_ptr<PermissionStore> permissions_;
  // Declared before what runs on it, so it is destroyed after them.
  Runtime runtime_;
  std::shared_ptr<Notifier> notifier_;
  std::shared_ptr<ServerController> controller_;
  std::vector<std::unique_ptr<ControlServer>> control_;
  std::optional<std::string> controlError_;
};

// The sentence a second launch prints when the running instance cannot show a window.
inline constexpr const char* kAlreadyRunningText = "Zulmo is already running.";
// True when the running instance answered the settings verb without a window of its own (the
// headless service): the caller opens a face attached to it.
inline bool showsNoWindow(const ControlReply& reply) {
  return reply.status == 0 && reply.text == kAlreadyRunningText;
}

}  // namespace zulmo
