#pragma once
// ConsentQuestion: what the consent gate (consent_gate.h) asks the user, as a value of its own so
// that code which shows a question needs nothing else of the gate.

#include <string>

namespace zulmo {

// What the user is asked. The answer covers every app, so the title says so; the body names the
// app that asked.
struct ConsentQuestion {
  std::string integration;  // the integration id ("reminders")
  std::string client;       // the app that asked, as shown (consentClientName)
  std::string title;        // "Allow apps to use your Reminders?"
  std::string body;         // "Claude asked. " and what the integration lets an app do
  bool operator==(const ConsentQuestion&) const = default;
};

}  // namespace zulmo
