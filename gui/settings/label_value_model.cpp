/*
 * Serves label-and-value rows to item views and builds the widget list that shows them. data
 * answers the display, accessible, value and key roles from the stored row. labelValueList makes
 * one row widget with two named labels and fills them from an index. labelValueTexts reads the
 * same labels back by those object names.
 */
#include "gui/settings/label_value_model.h"

#include <QHBoxLayout>
#include <QLabel>

#include "gui/kit/style.h"

namespace zulmo {

namespace {

const QString kLabel = QStringLiteral("label");
const QString kValue = QStringLiteral("value");

}  // namespace

QVariant LabelValueModel::data(const QModelIndex& index, int role) const {
  // Row indexes past the end give an empty QVariant rather than reading out of range.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& row = item(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return row.label;
    case kValueRole:
      return row.value;
    case kKeyRole:
      return row.key;
    default:
      return {};
  }
}

// The first lambda builds an empty row and the second fills it. Both depend on the kLabel and
// kValue object names, which labelValueTexts also looks up.
RowListView* labelValueList(LabelValueModel* model, QWidget* parent) {
  auto* list = new RowListView(
      model,
      [] {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* label = Style::label({}, Style::Text::body);
        label->setObjectName(kLabel);
        auto* value = Style::label({}, Style::Text::body, true);
        value->setObjectName(kValue);
        line->addWidget(label);
        line->addStretch();
        line->addWidget(value);
        return row;
      },
      [](QWidget* row, const QModelIndex& index) {
        // The display role yields the row's label, and kValueRole yields its value.
        row->findChild<QLabel*>(kLabel)->setText(index.data().toString());
        row->findChild<QLabel*>(kValue)->setText(
            index.data(LabelValueModel::kValueRole).toString());
      },
      parent);
  // The rows of a FormSection are 10 apart.
  list->setSpacing(10);
  return list;
}

std::pair<QString, QString> labelValueTexts(const QWidget* row) {
  return {row->findChild<QLabel*>(kLabel)->text(), row->findChild<QLabel*>(kValue)->text()};
}

}  // namespace zulmo
