#pragma once
// Notifier: the app's own desktop notifications, through the one notification client
// (DesktopNotifications), and the buttons on them. Categories: "newClient" with "Open Settings",
// "serverPaused" with "Resume", "connectionRequest" with "Allow" and "Don't Allow". Separate from
// the notification tool that AI apps call.
//
// An app whose consent question opened gets no "New app connected" of its own: the question names
// it already, and a desktop that shows one banner at a time would keep the question behind it.
// One already on screen is taken off when the question opens.
//
// Thread-safety: every member may be called from any thread. newAppConnected(),
// connectionRequested(), endConnectionRequest() and consentQuestion() post on the io_context's
// background lane, so callers never wait; the action handler runs on the D-Bus thread
// (DBusService) and should only post to the controller's strand.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "mcpkit/core/consent_gate.h"
#include "mcpkit/integrations/notifications/desktop_notifications.h"

namespace zulmo {

class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  // The action ids a button reports: "openSettings", "resume", or "allowConnection:{request}" and
  // "denyConnection:{request}".
  using ActionHandler = std::function<void(const std::string& action)>;

  // Takes the session bus of `io`'s DBusService; without one nothing is ever shown and nothing
  // fails. Make it with std::make_shared (posting keeps it alive).
  Notifier(const boost::asio::any_io_executor& io, ActionHandler onAction);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Buttons are heard per notification; kept for callers that start listening here.
  void registerCategories() {}
  // "New app connected" / "{name} just connected to your computer for the first time."; returns at
  // once. Nothing for an app whose consent question opened.
  void newAppConnected(const std::string& name);
  // "{app} wants to connect to this computer. Its code is 123 456." with Allow and Don't Allow;
  // returns at once.
  void connectionRequested(const std::string& app, const std::string& code,
                           const std::string& requestId);
  // Takes that notification down (the request was answered elsewhere or ended); returns at once.
  void endConnectionRequest(const std::string& requestId);
  // A consent question opened (or closed: nullopt); a ConsentGate::QuestionObserver.
  void consentQuestion(const std::string& integration, std::optional<ConsentQuestion> question);
  // Posts and waits for the server's answer: the notification's id, or nothing when there is no
  // notification server (errors are dropped).
  std::optional<std::uint32_t> post(const std::string& category, const std::string& title,
                                    const std::string& body, const std::string& requestId = {});

 private:
  DesktopNotifications server_;
  boost::asio::thread_pool::executor_type background_;
  ActionHandler onAction_;
  std::mutex mutex_;
  std::set<std::string> asked_;                       // apps whose question opened, as shown
  std::map<std::string, std::uint32_t> newClientOf_;  // app as shown -> its banner
  std::map<std::uint32_t, std::string> requests_;     // id -> connection request id
};

}  // namespace zulmo
