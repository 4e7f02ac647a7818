/*
 * Shows an address between two small images and copies it on demand: a left click released inside
 * the chip, or Space, Return or Enter while it has focus, puts the full text on the clipboard,
 * switches to the copied look and starts a 1.5 s single-shot timer whose timeout restores the
 * normal look. The hover flag only changes the background's opacity in paintEvent.
 */
#include "gui/kit/address_chip.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "gui/kit/themed_icon.h"

namespace zulmo {
namespace {

// Edge in pixels of both label images, which are drawn at 14 by 14.
constexpr int kImage = 14;

// The symbol is drawn in the label's current text colour, so the images follow the palette's
// foreground.
void showSymbol(QLabel* label, Symbol symbol) {
  label->setPixmap(
      drawnIcon(symbol, label->palette().color(QPalette::WindowText)).pixmap(kImage, kImage));
}

}  // namespace

AddressChip::AddressChip(QWidget* parent)
    : QWidget(parent),
      leading_(new QLabel(this)),
      address_(new ElidedLabel(this)),
      trailing_(new QLabel(this)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(6);
  // The label takes no mouse or text interaction, so clicks reach the chip's own handlers.
  address_->setTextInteractionFlags(Qt::NoTextInteraction);
  QFont mono = address_->font();
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily(QStringLiteral("monospace"));
  // The font is scaled to 85 % of the label's size: 10 pt becomes 8.5 pt.
  mono.setPointSizeF(mono.pointSizeF() * 0.85);
  address_->setFont(mono);
  row->addWidget(leading_);
  // Stretch 1 gives the address all spare width, so only it gets cut when the chip is narrow.
  row->addWidget(address_, 1);
  row->addWidget(trailing_);
  showSymbol(trailing_, Symbol::copy);
  copiedLook_.setSingleShot(true);
  copiedLook_.setInterval(1500);
  // A copy made during the copied look restarts the timer, so the look lasts 1.5 s after the
  // latest copy.
  connect(&copiedLook_, &QTimer::timeout, this, [this] { showLook(false); });
  showLook(false);
}

void AddressChip::setAddress(const QString& address) {
  address_->setText(address);
  // Long addresses are cut in the middle; the whole one is on the clipboard.
  address_->setToolTip(address);
}

void AddressChip::copy() {
  auto* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(address_->text());
  showLook(true);
  copiedLook_.start();
  emit copied();
}

void AddressChip::showLook(bool copied) {
  showSymbol(leading_, copied ? Symbol::checkmark : Symbol::link);
  const QString text = copied ? QStringLiteral("Copied") : QStringLiteral("Copy public address");
  setToolTip(text);
  setAccessibleName(text);
}

void AddressChip::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the chip after pressing in it copies nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) copy();
}

void AddressChip::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      copy();
      // Accepted, so the key does not also reach the parent widget.
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void AddressChip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void AddressChip::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void AddressChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(hovered_ ? 0.12F : 0.07F);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  // Inset by half a pixel so the antialiased edge stays inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

}  // namespace zulmo
