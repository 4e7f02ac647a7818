#include "gui/kit/copy_button.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>

namespace zulmo {

CopyButton::CopyButton(const QString& label, std::function<QString()> value, QWidget* parent)
    : QToolButton(parent), value_(std::move(value)) {
  setAutoRaise(true);
  setToolTip(label);
  setAccessibleName(label);
  copiedLook_.setSingleShot(true);
  copiedLook_.setInterval(1500);
  connect(&copiedLook_, &QTimer::timeout, this, [this] { showLook(false); });
  connect(this, &QToolButton::clicked, this, &CopyButton::copy);
  showLook(false);
}

void CopyButton::copy() {
  QApplication::clipboard()->setText(value_ ? value_() : QString());
  showLook(true);
  copiedLook_.start();
  emit copied();
}

void CopyButton::showLook(bool copied) {
  setIcon(copied ? QIcon::fromTheme("object-select-symbolic", QIcon::fromTheme("dialog-ok"))
                 : QIcon::fromTheme("edit-copy-symbolic", QIcon::fromTheme("edit-copy")));
  if (icon().isNull()) setText(copied ? QStringLiteral("✓") : QStringLiteral("⧉"));
}

}  // namespace zulmo
