#pragma once
// ControllerBridge: the GUI's side of the controller. The controller's fields belong to its
// strand, so the bridge keeps a copy of them on the GUI thread: each change is copied on the
// strand and delivered queued, then changed() is emitted. Actions go the other way: run() posts
// an operation to the strand and calls back on the GUI thread when it finished.
//
// Thread-safety: use from the GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "app/server_controller.h"

namespace zulmo {

// The controller's fields at one moment, with the derived values the windows show.
struct ControllerSnapshot : ControllerFields {
  std::string endpoint;
  std::string shareEndpoint;
  std::optional<std::string> publicAddress;

  // Call on the controller's strand.
  static ControllerSnapshot of(const ServerController& controller);
};

class ControllerBridge : public QObject {
  Q_OBJECT

 public:
  explicit ControllerBridge(std::shared_ptr<ServerController> controller,
                            QObject* parent = nullptr);
  ~ControllerBridge() override;

  // The latest copy; the defaults until the first one arrived (ready() tells).
  const ControllerSnapshot& snapshot() const { return snapshot_; }
  bool ready() const { return ready_; }
  // The tools in the controller's order with their provider (never changes while running).
  const ToolRegistry& registry() const { return controller_->registry(); }
  const std::shared_ptr<ServerController>& controller() const { return controller_; }

  // Runs `operation` on the strand; `done`, if given, runs on the GUI thread afterwards (not at
  // all when the bridge is gone by then).
  void run(std::function<Task<void>(ServerController&)> operation, std::function<void()> done = {});
  // Reads a value on the strand and hands it to `receive` on the GUI thread.
  template <class T>
  void read(std::function<T(ServerController&)> get, std::function<void(T)> receive) {
    auto value = std::make_shared<T>();
    run(
        [get = std::move(get), value](ServerController& c) -> Task<void> {
          *value = get(c);
          co_return;
        },
        [receive = std::move(receive), value] { receive(std::move(*value)); });
  }

 signals:
  // After snapshot() took the new values; `field` is the one that changed (a
  // ServerController::Field), or -1 for the first copy.
  void changed(int field);

 private:
  struct Inbox;
  void deliver(ControllerSnapshot snapshot, int field);

  std::shared_ptr<ServerController> controller_;
  std::shared_ptr<Inbox> inbox_;
  ControllerSnapshot snapshot_;
  bool ready_ = false;
};

}  // namespace zulmo
