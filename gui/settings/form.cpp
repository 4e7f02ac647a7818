/*
 * Builds the shared form layout. FormPage is a scroll area whose inner content widget holds one
 * vertical column, and addSection puts a FormSection into that column. Each section stacks an
 * optional headline, a rounded frame that holds its rows, and any footers, which go below the
 * frame. The watermark is a child of the scroll area itself rather than of the scrolled content,
 * so resizeEvent has to place it again at each resize.
 */
#include "gui/settings/form.h"

#include <QHBoxLayout>

#include "gui/kit/mascot.h"

namespace zulmo {

FormSection::FormSection(const QString& title, QWidget* parent) : QWidget(parent) {
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(4);
  // An empty title adds no heading, so the frame sits at the top of the section.
  if (!title.isEmpty()) {
    auto* heading = Style::label(title, Style::Text::headline);
    heading->setContentsMargins(4, 0, 0, 0);
    outer_->addWidget(heading);
  }
  box_ = new QFrame(this);
  box_->setObjectName(QStringLiteral("formBox"));
  box_->setStyleSheet(QStringLiteral(
      "QFrame#formBox { background: palette(base); border: 1px solid palette(midlight); "
      "border-radius: 8px; }"));
  rows_ = new QVBoxLayout(box_);
  rows_->setContentsMargins(12, 10, 12, 10);
  rows_->setSpacing(10);
  outer_->addWidget(box_);
}

void FormSection::addRow(QWidget* row) { rows_->addWidget(row); }

void FormSection::clearRows() {
  // takeAt(0) returns null once the layout is empty, which ends the loop. A row added as a layout
  // (addRow(QLayout*) or the label-and-value form) has its widgets deleted one level deep before
  // its item goes.
  while (auto* item = rows_->takeAt(0)) {
    if (auto* layout = item->layout()) {
      while (auto* inner = layout->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    }
    delete item->widget();
    delete item;
  }
}

void FormSection::addRow(QLayout* row) { rows_->addLayout(row); }

void FormSection::addRow(const QString& label, QWidget* value) {
  auto* line = new QHBoxLayout;
  auto* name = Style::label(label, Style::Text::body);
  name->setWordWrap(false);
  // The buddy ties the label's mnemonic to `value`, so the shortcut moves focus there.
  name->setBuddy(value);
  line->addWidget(name);
  line->addStretch();
  line->addWidget(value);
  rows_->addLayout(line);
}

void FormSection::setFooter(const QString& text) {
  auto* footer = Style::label(text, Style::Text::caption, true);
  footer->setContentsMargins(4, 0, 4, 0);
  setFooter(footer);
}

// Footers go into the outer layout below the box, not into the rows, so clearRows leaves them in
// place.
void FormSection::setFooter(QWidget* footer) { outer_->addWidget(footer); }

FormPage::FormPage(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  content_ = new QWidget;
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(18);
  setWidget(content_);
}

FormSection* FormPage::addSection(const QString& title) {
  // Parented to the content widget, so the section scrolls with the column.
  auto* section = new FormSection(title, content_);
  column_->addWidget(section);
  return section;
}

void FormPage::addWidget(QWidget* widget) { column_->addWidget(widget); }

void FormPage::addStretch() { column_->addStretch(); }

void FormPage::addWatermark() {
  // The mascot is parented to the scroll area, not to the content, so it stays over the visible
  // corner while the column scrolls, and mouse events pass through it.
  auto* mascot = new Mascot(std::nullopt, this);
  mascot->setWatermark(0.06);
  mascot->setFixedSize(44, 44);
  mascot->setAttribute(Qt::WA_TransparentForMouseEvents);
  watermark_ = mascot;
}

void FormPage::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (watermark_ == nullptr) return;
  // For a 600×400 page and the 44-pixel mascot, x = 600−44−20 = 536 and y = 400−44−20 = 336. raise
  // keeps it above the viewport, which is also a child of the scroll area.
  watermark_->move(width() - watermark_->width() - 20, height() - watermark_->height() - 20);
  watermark_->raise();
}

}  // namespace zulmo
