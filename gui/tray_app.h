#pragma once
// The tray app: the application shell with the tray icon and its panel, over one AppInstance.

#include <cstdint>
#include <optional>

namespace zulmo {

struct TrayAppOptions {
  std::optional<std::uint16_t> port;  // overrides the serverPort setting
  bool showSettings = false;          // open the settings window once running (zulmo settings)
  bool checkForUpdates = false;       // run the user-visible update check at once
};

// Runs until the user quits (or SIGINT/SIGTERM); returns the process exit status. When another
// Zulmo owns the data folder, asks it to show its settings window and returns 0.
int runTrayApp(int argc, char** argv, const TrayAppOptions& options);

}  // namespace zulmo
