#pragma once
// LogindPowerAssertions: holds through systemd-logind's inhibitor locks on the system bus.
// create() calls Manager.Inhibit("idle:sleep", "Zulmo", "Zulmo is keeping this computer awake",
// "block"); the descriptor in the reply is the hold, and closing it releases the lock.
// Without a system bus or logind, or when logind (polkit) refuses, create() gives null.

#include <chrono>
#include <memory>

#include "mcpkit/integrations/awake/power_assertions.h"

namespace zulmo {

class LogindPowerAssertions : public PowerAssertions {
 public:
  static constexpr std::chrono::seconds kTimeout{10};

  std::unique_ptr<Assertion> create() override;
};

}  // namespace zulmo
