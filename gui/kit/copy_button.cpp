/*
 * Builds a borderless tool button that, on each click, asks its value callback for fresh text and
 * puts it on the clipboard. It then shows a check mark and arms a single-shot timer that brings
 * back the copy icon.
 */
#include "gui/kit/copy_button.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>

#include "gui/kit/themed_icon.h"

namespace zulmo {

CopyButton::CopyButton(const QString& label, std::function<QString()> value, QWidget* parent)
    : QToolButton(parent), value_(std::move(value)) {
  setAutoRaise(true);
  setToolTip(label);
  setAccessibleName(label);
  copiedLook_.setSingleShot(true);
  copiedLook_.setInterval(1500);
  // Only the timer turns the check mark back into the copy icon.
  connect(&copiedLook_, &QTimer::timeout, this, [this] { showLook(false); });
  connect(this, &QToolButton::clicked, this, &CopyButton::copy);
  showLook(false);
}

void CopyButton::copy() {
  // With no callback, an empty string is copied.
  QApplication::clipboard()->setText(value_ ? value_() : QString());
  showLook(true);
  // A click while the check mark shows restarts the timer, so the mark lasts 1.5 s from the latest
  // click.
  copiedLook_.start();
  emit copied();
}

void CopyButton::showLook(bool copied) {
  setIcon(themedIcon(copied ? Symbol::checkmark : Symbol::copy));
}

}  // namespace zulmo
