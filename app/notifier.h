#pragma once
// Notifier: the app's own desktop notifications (org.freedesktop.Notifications on the session
// bus) and the buttons on them. Categories: "newClient" with "Open Settings", "serverPaused" with
// "Resume", "connectionRequest" with "Allow" and "Don't Allow". Separate from the notification tool
// that AI apps call.
//
// Thread-safety: every member may be called from any thread. newAppConnected() posts on the
// io_context's background lane, so callers never wait; the action handler runs on the D-Bus
// thread (DBusService) and should only post to the controller's strand.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "mcpkit/dbus/dbus_connection.h"

namespace zulmo {

class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  // The action ids a button reports: "openSettings", "resume", or "allowConnection:ID" and
  // "denyConnection:ID" with the request's id.
  using ActionHandler = std::function<void(const std::string& action)>;

  // Takes the session bus of `io`'s DBusService; without one nothing is ever shown and nothing
  // fails. Make it with std::make_shared (posting keeps it alive).
  Notifier(const boost::asio::any_io_executor& io, ActionHandler onAction);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts listening for the buttons of our notifications.
  void registerCategories();
  // "New app connected" / "{name} just connected to your computer for the first time."; returns at
  // once.
  void newAppConnected(const std::string& name);
  // "{app} wants to connect to this computer. Its code is 123 456." with Allow and Don't Allow;
  // returns at once.
  void connectionRequested(const std::string& app, const std::string& code,
                           const std::string& requestId);
  // Takes that notification down (the request was answered elsewhere or ended); returns at once.
  void endConnectionRequest(const std::string& requestId);
  // Posts and waits for the server's answer: the notification's id, or nothing when there is no
  // notification server (errors are dropped).
  std::optional<std::uint32_t> post(const std::string& category, const std::string& title,
                                    const std::string& body);

 private:
  std::shared_ptr<DBusConnection> bus_;
  boost::asio::thread_pool::executor_type background_;
  ActionHandler onAction_;
  DBusConnection::Subscription actions_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::string> posted_;    // id -> category
  std::map<std::uint32_t, std::string> requests_;  // id -> connection request id
};

}  // namespace zulmo
