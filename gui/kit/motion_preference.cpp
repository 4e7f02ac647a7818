/*
 * The answer comes from the override first, then the GNOME animations setting when it could be
 * opened, else Qt's style hint. changed fires only when that answer flips, with last_ holding the
 * previous one.
 */
#include "gui/kit/motion_preference.h"

#include <memory>

#include <QApplication>
#include <QStyle>

#include "gui/kit/gnome_animations.h"

namespace zulmo {

struct MotionPreference::Desktop {
  std::unique_ptr<GnomeAnimations> gnome = GnomeAnimations::open();
};

MotionPreference& MotionPreference::instance() {
  // Parented to the application so it goes before Qt does.
  static MotionPreference* preference = [] {
    auto* made = new MotionPreference;
    made->setParent(qApp);
    return made;
  }();
  return *preference;
}

MotionPreference::MotionPreference() : desktop_(new Desktop) {
  // Read before the desktop callback is hooked, so the first notification compares with the
  // starting answer.
  last_ = reduceMotion();
  if (desktop_->gnome) {
    desktop_->gnome->onChange([this] { desktopChanged(); });
  }
}

MotionPreference::~MotionPreference() { delete desktop_; }

bool MotionPreference::reduceMotion() const {
  if (override_) return *override_;
  if (desktop_->gnome) return !desktop_->gnome->enabled();
  // Without a style, motion is not reduced.
  return QApplication::style() != nullptr &&
         QApplication::style()->styleHint(QStyle::SH_Widget_Animation_Duration) == 0;
}

void MotionPreference::setOverride(std::optional<bool> reduceMotion) {
  override_ = reduceMotion;
  desktopChanged();
}

void MotionPreference::desktopChanged() {
  const bool now = reduceMotion();
  if (now == last_) return;
  last_ = now;
  emit changed(now);
}

}  // namespace zulmo
