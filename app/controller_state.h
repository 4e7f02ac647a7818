#pragma once
// The controller's state enums, for code that shows a state and needs nothing else of the
// controller (the mascot, the tray icon).

#include <string_view>

namespace zulmo {

enum class ControllerState { stopped, starting, running, busy, paused };
// "Stopped", "Starting", "Running", "Working", "Paused".
std::string_view displayText(ControllerState state);

// taken: the relay closed the tunnel because another computer connected with the same identity;
// the tunnel stays down until turned on again.
enum class RelayState { off, connecting, connected, retrying, taken };

}  // namespace zulmo
