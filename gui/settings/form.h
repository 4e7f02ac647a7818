#pragma once
// The grouped-form look the panes and pages share: a scrolling column of sections, each a titled,
// rounded box of rows with an optional footer. The text styles are Style's (gui/kit/style.h).

#include <QFrame>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

#include "gui/kit/style.h"

namespace zulmo {

class FormSection : public QWidget {
  Q_OBJECT

 public:
  explicit FormSection(const QString& title = {}, QWidget* parent = nullptr);

  // A full-width row.
  void addRow(QWidget* row);
  void addRow(QLayout* row);
  // A row with a label on the left and `value` on the right.
  void addRow(const QString& label, QWidget* value);
  void setFooter(const QString& text);
  void setFooter(QWidget* footer);
  QVBoxLayout* rows() const { return rows_; }
  // Removes and deletes every row, and the widgets of rows that are layouts.
  void clearRows();

 private:
  QFrame* box_;
  QVBoxLayout* rows_;
  QVBoxLayout* outer_;
};

// A scrolling column of sections.
class FormPage : public QScrollArea {
  Q_OBJECT

 public:
  explicit FormPage(QWidget* parent = nullptr);

  FormSection* addSection(const QString& title = {});
  void addWidget(QWidget* widget);
  void addStretch();
  // The faint mascot in the bottom right corner, kept there as the page resizes.
  void addWatermark();
  QWidget* content() const { return content_; }
  QVBoxLayout* column() const { return column_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* content_;
  QVBoxLayout* column_;
  QWidget* watermark_ = nullptr;
};

}  // namespace zulmo
