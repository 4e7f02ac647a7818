/*
 * Keeps the whole text in full_ and gives the base QLabel only a middle-elided copy sized to the
 * current contents width. The copy is recomputed on every text change, resize and font change, and
 * the size hints let layouts shrink the label to one ellipsis or widen it to the full text.
 */
#include "gui/kit/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace zulmo {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
  // Unchanged text returns early only once something is on screen; while the shown text is empty,
  // the eliding runs again.
  if (text == full_ && !QLabel::text().isEmpty()) return;
  // Assistive technologies read the whole value, not what fits; a name the owner gave stays.
  if (accessibleName().isEmpty() || accessibleName() == full_) setAccessibleName(text);
  full_ = text;
  // sizeHint() is computed from full_, so layouts must be told it may have changed.
  updateGeometry();
  elide();
}

QSize ElidedLabel::minimumSizeHint() const {
  // The narrowest width is one ellipsis plus margins, so a layout can squeeze the label almost to
  // nothing.
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 2 * margin(),
          QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
  // One extra pixel over the measured advance.
  return {fontMetrics().horizontalAdvance(full_) + 2 * margin() + 1, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
  const int room = contentsRect().width() - 2 * margin();
  // A negative room, with contents narrower than the margins, is clamped to 0 before eliding.
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(room, 0));
  QLabel::setText(shown);
  // Cut short, the whole text is a hover away.
  setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace zulmo
