#pragma once
// MotionPreference: whether the desktop asks for reduced motion, read live. GNOME's (and every
// GSettings desktop's) org.gnome.desktop.interface enable-animations when that schema is
// installed, else Qt's style hint (an animation duration of 0 means animations are off).
//
// Thread-safety: GUI thread only.

#include <optional>

#include <QObject>

namespace zulmo {

class MotionPreference : public QObject {
  Q_OBJECT

 public:
  // The one instance, made on first use (after the QApplication).
  static MotionPreference& instance();

  bool reduceMotion() const;
  // Pins the answer (tests, screenshots); nothing returns to the desktop's setting.
  void setOverride(std::optional<bool> reduceMotion);

 signals:
  void changed(bool reduceMotion);

 private:
  MotionPreference();
  ~MotionPreference() override;
  void desktopChanged();

  struct Desktop;
  Desktop* desktop_ = nullptr;
  std::optional<bool> override_;
  bool last_ = false;
};

}  // namespace zulmo
