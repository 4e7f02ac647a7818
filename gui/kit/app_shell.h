#pragma once
// AppShell: what the application shell offers the windows besides the controller: whether Zulmo's
// tray item is on screen now, and how to quit. Without a tray item (no tray on this desktop, or
// showInMenuBar off) the settings window carries what the tray's panel would: the last error,
// pause and resume, and Quit.
//
// GUI thread only.

#include <functional>

#include <QObject>

namespace zulmo {

class AppShell : public QObject {
  Q_OBJECT

 public:
  static AppShell& instance();

  bool trayShown() const { return trayShown_; }
  // Told by the tray item whenever it appears or goes.
  void setTrayShown(bool shown);
  // Whether this desktop has a tray at all now (the item may still be hidden by the setting).
  bool trayAvailable() const { return trayAvailable_; }
  void setTrayAvailable(bool available);

  // Installed by the application shell: stops the server, then ends the program.
  void installQuit(std::function<void()> quit) { quit_ = std::move(quit); }
  // Does nothing before installQuit().
  void quit();

 signals:
  void trayShownChanged(bool shown);
  void trayAvailableChanged(bool available);

 private:
  AppShell() = default;

  bool trayShown_ = false;
  bool trayAvailable_ = false;
  std::function<void()> quit_;
};

}  // namespace zulmo
