#pragma once
// MenuRow: one row of the panel: an icon and a title, highlighted under the pointer, clicked like
// a button.

#include <QAbstractButton>

#include "gui/kit/themed_icon.h"

namespace zulmo {

class MenuRow : public QAbstractButton {
  Q_OBJECT

 public:
  MenuRow(Symbol symbol, const QString& title, QWidget* parent = nullptr);

  void setRow(Symbol symbol, const QString& title);
  Symbol symbol() const { return symbol_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Symbol symbol_;
  bool hovered_ = false;
};

}  // namespace zulmo
