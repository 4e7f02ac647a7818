#pragma once
// LinuxSystemControls: the machine's controls through the programs a Linux desktop already has.
// Every program is a fixed absolute path, chosen at each call from what is installed, and runs
// with an argument list through Shell::run with the 20-second limit; no shell ever sees an
// argument.
//
//   lock           /usr/bin/loginctl lock-session, else (not installed, no logind session) the
//                  session's screen saver over D-Bus
//   display off    /usr/bin/xset dpms force off (X11), else the desktop's own screen off over
//                  D-Bus (GNOME's screen shield, KDE PowerDevil's "Turn Off Screen"), where the
//                  first input turns the screen on again
//   sleep          /usr/bin/systemctl suspend
//   volume, mute   /usr/bin/wpctl, else /usr/bin/pactl, else /usr/bin/amixer
//   appearance     KDE Plasma: /usr/bin/plasma-apply-colorscheme BreezeDark / BreezeLight;
//                  elsewhere /usr/bin/gsettings: org.gnome.desktop.interface color-scheme (the
//                  freedesktop appearance setting GNOME and the Settings portal publish), alone
//                  on GNOME as its own switch does; on other desktops also gtk-theme when it is
//                  one of the stock Adwaita pair
//   restart, off   /usr/bin/systemctl reboot / poweroff
//
// A control with nothing installed to do it is ControlOutcome::unavailable() with a sentence
// naming what is missing.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mcpkit/integrations/system/system_controls.h"

namespace zulmo {

class LinuxSystemControls : public SystemControls {
 public:
  static constexpr std::chrono::seconds kLimit{20};

  // How a program runs: Shell::run with kLimit in production; tests record the calls instead.
  using Run =
      std::function<Task<Shell::Result>(std::string program, std::vector<std::string> args)>;
  // Whether an absolute path is an installed program.
  using Installed = std::function<bool(const std::string& path)>;
  // Asks the session's screen saver to turn the screen off; false when there is none.
  using ScreenSaver = std::function<Task<bool>()>;
  // Asks the session's screen saver to lock the screen; false when there is none.
  using ScreenLocker = std::function<Task<bool>()>;

  LinuxSystemControls();
  LinuxSystemControls(Run run, Installed installed, ScreenSaver screenSaver,
                      ScreenLocker screenLocker);

  Task<ControlOutcome> lockScreen() override;
  Task<ControlOutcome> sleepDisplay() override;
  Task<ControlOutcome> sleepMachine() override;
  Task<ControlOutcome> setVolume(int percent) override;
  Task<ControlOutcome> setMuted(bool muted) override;
  Task<ControlOutcome> setAppearance(Appearance appearance) override;
  Task<ControlOutcome> restart() override;
  Task<ControlOutcome> shutDown() override;

  static Task<Shell::Result> runWithLimit(std::string program, std::vector<std::string> args);
  static bool isExecutable(const std::string& path);
  // Turns the screens off over the session bus the desktop's own way, so that input wakes them:
  // org.gnome.ScreenSaver.SetActive(true) (GNOME Shell), else KDE PowerDevil's "Turn Off Screen"
  // through kglobalaccel, else org.freedesktop.ScreenSaver.SetActive(true). False without a
  // session bus or any of them.
  static Task<bool> activateScreenSaver();
  // Locks through the session bus: org.gnome.ScreenSaver.Lock (GNOME Shell), else
  // org.freedesktop.ScreenSaver.Lock (KDE Plasma, Xfce and others). False without a session bus
  // or either of them.
  static Task<bool> lockWithScreenSaver();

 private:
  using Args = std::vector<std::string>;

  Task<ControlOutcome> runProgram(std::string program, Args arguments);
  Task<ControlOutcome> runIfInstalled(std::string program, Args arguments, std::string missing);
  static Task<ControlOutcome> unavailable(std::string missing);
  Task<ControlOutcome> screenSaverOff();
  Task<ControlOutcome> lockThroughLogind();
  Task<ControlOutcome> switchAppearance(bool dark);

  Run run_;
  Installed installed_;
  ScreenSaver screenSaver_;
  ScreenLocker screenLocker_;
};

}  // namespace zulmo
