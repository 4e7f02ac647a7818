#pragma once
// The short label-and-value lists of the forms: the Stats pane's tools and apps with their
// counts, the connected apps with when each was last seen. LabelValueModel holds the rows as they
// read; labelValueList shows them as form rows (the label on the left, the value on the right in
// secondary colour), one light row widget per row that lives as long as its row.

#include <QString>

#include "gui/kit/keyed_list_model.h"
#include "gui/kit/row_list_view.h"

namespace zulmo {

struct LabelValue {
  QString key;  // what the row stands for: a tool's or an app's name
  QString label;
  QString value;
  bool operator==(const LabelValue&) const = default;
};

struct LabelValueKey {
  const QString& operator()(const LabelValue& row) const { return row.key; }
};

// Qt::DisplayRole and Qt::AccessibleTextRole: "label"; kValueRole: "value"; kKeyRole: "key".
class LabelValueModel : public KeyedListModel<LabelValue, LabelValueKey> {
 public:
  static constexpr int kValueRole = Qt::UserRole;
  static constexpr int kKeyRole = Qt::UserRole + 1;

  using KeyedListModel::KeyedListModel;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// A column of form rows for `model`, spaced like the rows of a FormSection.
RowListView* labelValueList(LabelValueModel* model, QWidget* parent = nullptr);
// The label and the value a row widget of labelValueList shows.
std::pair<QString, QString> labelValueTexts(const QWidget* row);

}  // namespace zulmo
