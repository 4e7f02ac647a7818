/*
 * Walks every QLabel under a root that is visible relative to that root and has text, and reports
 * each one whose text does not fit. It uses one of three tests: ElidedLabels pass when uncut or
 * when their tooltip holds the whole text. Wrapped labels pass when their height covers
 * heightForWidth. Other labels pass when their minimum size hint fits, or when they carry a
 * tooltip.
 */
#include "gui/kit/label_fit.h"

#include <QLabel>
#include <QTextDocumentFragment>
#include <QWidget>

#include "gui/kit/elided_label.h"

namespace zulmo {

QStringList clippedLabels(const QWidget& root) {
  QStringList clipped;
  const auto report = [&](const QLabel& label, QSize needs) {
    // Rich text is turned into plain text so the report shows words rather than tags; only its
    // first 60 characters are kept.
    const QString text = label.textFormat() == Qt::PlainText
                             ? label.text()
                             : QTextDocumentFragment::fromHtml(label.text()).toPlainText();
    clipped << QStringLiteral("%1 (needs %2×%3, has %4×%5)")
                   .arg(text.left(60))
                   .arg(needs.width())
                   .arg(needs.height())
                   .arg(label.width())
                   .arg(label.height());
  };
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&root) || label->text().isEmpty()) continue;
    // Tested before the general case, because an elided label is meant to be narrower than its
    // text.
    if (const auto* elided = qobject_cast<const ElidedLabel*>(label)) {
      // Cut on purpose; the whole text must be a hover (and a screen reader) away.
      if (elided->shownText() != elided->text() && elided->toolTip() != elided->text()) {
        report(*label, elided->sizeHint());
      }
      continue;
    }
    if (label->wordWrap()) {
      // The height the wrapped text needs at the label's present width; needing 60 while having 40
      // is reported as "needs W×60, has W×40".
      const int needs = label->heightForWidth(label->width());
      if (needs > label->height()) report(*label, {label->width(), needs});
      continue;
    }
    const QSize needs = label->minimumSizeHint();
    const bool cut = needs.width() > label->width() || needs.height() > label->height();
    // A label cut by its owner carries the whole text as its tooltip.
    if (cut && label->toolTip().isEmpty()) report(*label, needs);
  }
  return clipped;
}

}  // namespace zulmo
