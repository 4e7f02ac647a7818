#pragma once
// MascotDisc: the still mascot on a round surface, as the welcome window and the About pane show
// it. The surface stays light in a dark theme too: the mascot sits behind a dark desk, which a
// dark disc would swallow.
//
// GUI thread only.

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace zulmo {

// The disc's fill for `palette`: its base colour when light, else a pale tint that the desk's ink
// stands out from.
QColor mascotDiscColor(const QPalette& palette);

class MascotDisc : public QWidget {
  Q_OBJECT

 public:
  // `side` square, the mascot inset by `inset` on every side.
  MascotDisc(int side, int inset, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zulmo
