#pragma once
// ConsentNotification: asks the user's consent with a desktop notification
// (org.freedesktop.Notifications on the session bus), the question as its summary and body and
// the buttons "Allow" and "Don't Allow". It answers with the button pressed (ActionInvoked);
// a notification closed without one, no answer within the limit (the notification is then
// closed), no session bus or no notification server give no answer.
//
// Talks over the shared session-bus connection of the calling coroutine's io_context
// (DBusService); the call to the server runs on its blocking lane, the wait holds no thread.
// Thread-safety: ask() may run for several questions at once.

#include <chrono>
#include <memory>

#include "mcpkit/core/consent_gate.h"

namespace zulmo {

class ConsentNotification : public ConsentPrompt {
 public:
  static constexpr std::chrono::seconds kAnswerLimit{60};
  // The action ids of the two buttons.
  static constexpr const char* kAllow = "allow";
  static constexpr const char* kDeny = "deny";

  explicit ConsentNotification(std::chrono::milliseconds limit = kAnswerLimit) : limit_(limit) {}

  Task<Answer> ask(ConsentQuestion question) override;

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace zulmo
