#pragma once
// StatusDot: a filled circle 7 points across in a colour. While pulsing, and unless the desktop
// asks for reduced motion, it grows to 1.4 times its size and back, 0.75 s each way, forever.

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace zulmo {

class StatusDot : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(QWidget* parent = nullptr);

  QColor colour() const { return colour_; }
  void setColour(const QColor& colour);
  void setPulsing(bool pulsing);
  bool pulsing() const { return pulsing_; }
  // Whether it is moving now (pulsing without reduced motion).
  bool animating() const { return pulse_.state() == QAbstractAnimation::Running; }
  double scale() const { return scale_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updatePulse();

  QColor colour_ = Qt::gray;
  bool pulsing_ = false;
  double scale_ = 1.0;
  QVariantAnimation pulse_;
};

}  // namespace zulmo
