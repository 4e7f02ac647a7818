#pragma once
// LogindPowerAssertions: holds that keep the session from idling into sleep, never the user's own
// suspend.
//
// create() takes systemd-logind's inhibitor lock of type "idle" on the system bus
// (Manager.Inhibit("idle", "Zulmo", "Zulmo is keeping this computer awake", "block")); the
// descriptor in the reply is the lock, and closing it releases it. On GNOME, whose idle suspend
// follows its session manager rather than logind's idle lock, it also asks org.gnome.SessionManager
// on the session bus for an idle inhibit (Inhibit with flag 8) and ends it with Uninhibit.
// A hold is made when either service grants it; without both, create() gives null.

#include <chrono>
#include <memory>

#include "mcpkit/integrations/awake/power_assertions.h"

namespace zulmo {

class LogindPowerAssertions : public PowerAssertions {
 public:
  static constexpr std::chrono::seconds kTimeout{10};
  static constexpr const char* kReason = "Zulmo is keeping this computer awake";

  std::unique_ptr<Assertion> create() override;
};

}  // namespace zulmo
