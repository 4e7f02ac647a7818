#pragma once
// ElidedLabel: one line of plain text cut in the middle ("http://127…/mcp") when it does not fit,
// so both the scheme and the end of an address stay readable. text() stays the whole value, which
// is also its accessible name (unless one was given) and, while cut, its tooltip.

#include <QLabel>
#include <QString>

namespace zulmo {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The whole text; what shows is elided to the width.
  QString text() const { return full_; }
  void setText(const QString& text);
  // What is on screen now.
  QString shownText() const { return QLabel::text(); }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString full_;
};

}  // namespace zulmo
