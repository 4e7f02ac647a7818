#pragma once
// ControllerBridge: the GUI's side of the controller. The controller's fields belong to its
// strand, so the bridge keeps a copy of them on the GUI thread and emits changed() after each
// change. Actions go the other way as verbs (act(): the command line's control verbs and the face
// verbs of app/face_state.h), answered on the GUI thread.
//
// The controller is either in this process, or that of the Zulmo already running on the data
// folder (the headless service, say): then the bridge is attached through the control socket,
// reads the state every half second and sends the verbs there, so the windows are the same.
//
// Thread-safety: use from the GUI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "app/face_state.h"
#include "app/server_controller.h"

namespace zulmo {

// The controller's fields at one moment, with the derived values the windows show.
struct ControllerSnapshot : FaceState {
  ControllerSnapshot() = default;
  ControllerSnapshot(FaceState from) : FaceState(std::move(from)) {}  // NOLINT: a widening
  // Call on the controller's strand.
  static ControllerSnapshot of(const ServerController& controller) {
    return FaceState::of(controller);
  }
};

class ControllerBridge : public QObject {
  Q_OBJECT

 public:
  // The controller in this process.
  explicit ControllerBridge(std::shared_ptr<ServerController> controller,
                            QObject* parent = nullptr);
  // Attached to the instance running on `dataFolder`; `background` runs work() (setting rows'
  // own checks). Nothing when no instance answers there.
  static std::unique_ptr<ControllerBridge> attach(std::filesystem::path dataFolder,
                                                  boost::asio::any_io_executor background);
  ~ControllerBridge() override;

  // The latest copy; the defaults until the first one arrived (ready() tells).
  const ControllerSnapshot& snapshot() const { return snapshot_; }
  bool ready() const { return ready_; }
  // Attached to another process's Zulmo.
  bool attached() const { return !controller_; }
  // Attached, and it answers.
  bool reachable() const { return reachable_; }

  // Sends one verb (["start"], ["tool", "mac_uptime", "off"], ["face", "refresh", "activity"]);
  // `done`, if given, gets the answer on the GUI thread (not at all when the bridge is gone).
  void act(std::vector<std::string> verb, std::function<void(ControlReply)> done = {});
  // Runs `job` on the controller's strand, or attached on the background executor, then `done`
  // on the GUI thread: for what the windows check themselves.
  void work(std::function<Task<void>()> job, std::function<void()> done = {});
  // Runs `operation` on the strand of the controller in this process; `done`, if given, runs on
  // the GUI thread afterwards (not at all when the bridge is gone by then). Attached: nothing.
  void run(std::function<Task<void>(ServerController&)> operation, std::function<void()> done = {});

 signals:
  // After snapshot() took the new values; `field` is the one that changed (a
  // ServerController::Field), or -1 for the first copy.
  void changed(int field);
  // Attached: the running instance stopped answering, or answers again.
  void reachableChanged(bool reachable);

 private:
  struct Inbox;
  ControllerBridge(std::filesystem::path dataFolder, boost::asio::any_io_executor background);
  void deliver(ControllerSnapshot snapshot, int field);
  // Attached: asks for the state now (unless a request is under way).
  void poll();
  // A poll's answer; then polls again when one was asked for meanwhile.
  void received(std::optional<ControlReply> reply);
  // Takes a state answer ("face state") into the copy.
  void updated(std::optional<ControlReply> reply);

  std::shared_ptr<ServerController> controller_;
  std::filesystem::path folder_;
  std::optional<boost::asio::any_io_executor> background_;
  QTimer pollTimer_;
  bool polling_ = false;
  bool pollAgain_ = false;
  bool reachable_ = true;
  std::shared_ptr<Inbox> inbox_;
  ControllerSnapshot snapshot_;
  bool ready_ = false;
};

}  // namespace zulmo
