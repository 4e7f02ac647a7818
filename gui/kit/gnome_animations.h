#pragma once
// The enable-animations key of org.gnome.desktop.interface through GSettings, without Qt (GLib's
// headers and Qt's keywords do not mix).

#include <functional>
#include <memory>
#include <optional>

namespace zulmo {

class GnomeAnimations {
 public:
  // Nothing when the schema or the key is not installed.
  static std::unique_ptr<GnomeAnimations> open();
  ~GnomeAnimations();
  GnomeAnimations(const GnomeAnimations&) = delete;
  GnomeAnimations& operator=(const GnomeAnimations&) = delete;

  bool enabled() const;
  // Called on the thread running GLib's default main context (Qt's, on Linux) after a change.
  void onChange(std::function<void()> changed);

 private:
  GnomeAnimations() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zulmo
