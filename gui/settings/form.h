#pragma once
// The grouped-form look the panes and pages share: a scrolling column of sections, each a titled,
// rounded box of rows with an optional footer; and the named text styles.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

namespace zulmo {

namespace Style {

enum class Text { largeTitle, title, title2, headline, body, callout, caption, caption2 };
QFont font(Text text);
QColor secondary();
QColor green();
QColor red();
QColor orange();
// A label in a text style; secondary colour when asked. Word wrap is on for body-like text.
QLabel* label(const QString& text, Text style, bool secondary = false, QWidget* parent = nullptr);
void setColor(QWidget* widget, const QColor& color);
// A small picture followed by text ("Verified" with its shield).
QWidget* symbolLabel(const QString& symbol, const QString& text, Text style, const QColor& color,
                     QWidget* parent = nullptr);

}  // namespace Style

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
