#pragma once
// CopyButton: an icon-only, borderless button that copies a value to the clipboard as plain text.
// It shows a copy icon, or a check mark for 1.5 s after a click; its tool tip and accessible name
// are its label.

#include <functional>

#include <QString>
#include <QTimer>
#include <QToolButton>

namespace zulmo {

class CopyButton : public QToolButton {
  Q_OBJECT

 public:
  // `value` is read at each click (a key may have changed since the button was made).
  CopyButton(const QString& label, std::function<QString()> value, QWidget* parent = nullptr);

  bool showsCopied() const { return copiedLook_.isActive(); }

 signals:
  void copied();

 private:
  void copy();
  void showLook(bool copied);

  std::function<QString()> value_;
  QTimer copiedLook_;
};

}  // namespace zulmo
