#pragma once
// The tray app: the application shell with the tray icon and its panel, over one AppInstance.

#include <cstdint>
#include <optional>

namespace zulmo {

struct TrayAppOptions {
  std::optional<std::uint16_t> port;  // overrides the serverPort setting
};

// Runs until the user quits; returns the process exit status.
int runTrayApp(int argc, char** argv, const TrayAppOptions& options);

}  // namespace zulmo
