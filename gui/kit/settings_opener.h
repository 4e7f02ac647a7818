#pragma once
// SettingsOpener: brings up the settings window from anywhere (the panel, a notification's
// "Open Settings", a second launch, `zulmo settings`). The application shell installs how.

#include <functional>

namespace zulmo {

class SettingsOpener {
 public:
  // Installed once by the application shell; called on the GUI thread.
  static void install(std::function<void()> show);
  // Shows (creating it if needed) and raises the settings window. GUI thread only; before
  // install(), install() shows it.
  static void show();
};

}  // namespace zulmo
