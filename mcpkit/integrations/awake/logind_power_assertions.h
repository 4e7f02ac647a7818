#pragma once
// LogindPowerAssertions: holds that keep the computer from falling asleep by itself, and leave
// the screen free to blank and lock, and the user's own suspend working.
//
// create() takes systemd-logind's inhibitor lock of type "idle" on the system bus
// (Manager.Inhibit("idle", "Zulmo", "Zulmo is keeping this computer awake", "block")), which holds
// off logind's own idle action; the descriptor in the reply is the lock, and closing it releases
// it. The desktops that suspend an idle session themselves are asked too, on the session bus, for
// suspend only: GNOME's session manager (org.gnome.SessionManager.Inhibit with flag 4, "suspend";
// its idle flag would also stop the screen from blanking and locking), else KDE PowerDevil's
// org.freedesktop.PowerManagement.Inhibit. A hold is made when any of them grants it; with none,
// create() gives null.
//
// Both buses are the shared connections of a DBusService. A desktop's inhibit lasts until it is
// ended or the connection closes, so a hold ends it explicitly when released; one that could not
// be ended then (the service did not answer) is ended at the next create(), and in any case when
// Zulmo exits. Thread-safety: create() and releasing may run on any thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "mcpkit/integrations/awake/power_assertions.h"

namespace zulmo {

class DBusService;

class LogindPowerAssertions : public PowerAssertions,
                              public std::enable_shared_from_this<LogindPowerAssertions> {
 public:
  static constexpr std::chrono::seconds kTimeout{10};
  static constexpr const char* kReason = "Zulmo is keeping this computer awake";

  // `dbus` must outlive this object.
  explicit LogindPowerAssertions(DBusService& dbus) : dbus_(dbus) {}

  std::unique_ptr<Assertion> create() override;

  // A desktop's inhibit: which service, and the cookie it gave.
  struct DesktopInhibit {
    bool gnome = true;  // org.gnome.SessionManager, else org.freedesktop.PowerManagement
    unsigned cookie = 0;
  };

 private:
  friend class DesktopHold;
  // Ends `inhibit`; false when the service did not answer.
  bool end(const DesktopInhibit& inhibit);
  void endLater(const DesktopInhibit& inhibit);
  void endLeftovers();

  DBusService& dbus_;
  std::mutex mutex_;
  std::vector<DesktopInhibit> leftovers_;
};

}  // namespace zulmo
