#pragma once
// AddressChip: an address on one line between a link image and a copy image, cut in the middle
// when it does not fit. A click (or Space or Return while it has the focus) puts the whole address
// on the clipboard as plain text and shows the copied look (a check mark, "Copied") for 1.5 s; its
// tool tip and accessible name are "Copy public address" otherwise.

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include "gui/kit/elided_label.h"

namespace zulmo {

class AddressChip : public QWidget {
  Q_OBJECT

 public:
  explicit AddressChip(QWidget* parent = nullptr);

  QString address() const { return address_->text(); }
  // The address as it shows (elided to the chip's width).
  QString shownAddress() const { return address_->shownText(); }
  void setAddress(const QString& address);
  bool showsCopied() const { return copiedLook_.isActive(); }

 signals:
  void copied();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void copy();
  void showLook(bool copied);

  QLabel* leading_;
  ElidedLabel* address_;
  QLabel* trailing_;
  QTimer copiedLook_;
  bool hovered_ = false;
};

}  // namespace zulmo
