#pragma once
// ConsentNotification: asks the user's consent with a desktop notification (through
// DesktopNotifications), the question as its summary and body and the buttons "Allow" and
// "Don't Allow", critical so that it stays until answered. It answers with the button pressed;
// closed without one is a dismissal. A question not answered within the limit stays on screen
// (unanswered) and its answer comes late. Without a session bus, without a notification server,
// or with one that shows no buttons (no "actions" capability) there is nobody to ask: unavailable,
// at once.
//
// Talks over the shared session-bus connection of the calling coroutine's io_context
// (DBusService); the calls to the server run on its blocking lanes, the wait holds no thread.
// Thread-safety: ask() may run for several questions at once; withdraw() from any thread.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mcpkit/core/consent_gate.h"

namespace zulmo {

class ConsentNotification : public ConsentPrompt,
                            public std::enable_shared_from_this<ConsentNotification> {
 public:
  static constexpr std::chrono::seconds kAnswerLimit{60};
  // The action ids of the two buttons.
  static constexpr const char* kAllow = "allow";
  static constexpr const char* kDeny = "deny";

  explicit ConsentNotification(std::chrono::milliseconds limit = kAnswerLimit) : limit_(limit) {}

  Task<Answer> ask(ConsentQuestion question, LateAnswer late) override;
  void withdraw(const std::string& integration) override;

  struct Pending;

 private:
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  // The question of each integration while it may still be answered.
  std::map<std::string, std::shared_ptr<Pending>> open_;
};

}  // namespace zulmo
