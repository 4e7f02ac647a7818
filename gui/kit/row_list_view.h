#pragma once
// RowListView: a column with one light widget per row of a list model, for short lists whose rows
// hold real widgets (an Undo button, selectable text) and must look like the forms around them.
// It follows the model's row signals: an insert makes widgets for the new rows only, a removal
// deletes only theirs, dataChanged updates the row's widget in place, a reset or a layout change
// rebuilds. A row's widget therefore lives as long as its row, and the keyboard focus in it too;
// Tab visits the rows' buttons in the order the rows show, new rows included.
//
// The view does not own the model; the model must outlive it or be destroyed with it. GUI thread.

#include <functional>
#include <vector>

#include <QPointer>
#include <QWidget>

class QAbstractItemModel;
class QVBoxLayout;

namespace zulmo {

class RowListView : public QWidget {
  Q_OBJECT

 public:
  // Makes an empty row widget (the view parents it).
  using MakeRow = std::function<QWidget*()>;
  // Shows the row at `index` in a widget `make` gave.
  using ShowRow = std::function<void(QWidget* row, const QModelIndex& index)>;

  RowListView(QAbstractItemModel* model, MakeRow make, ShowRow show, QWidget* parent = nullptr);

  // The rows' widgets in model order.
  const std::vector<QWidget*>& rowWidgets() const { return rows_; }
  QWidget* rowWidget(int row) const;
  // Space between rows.
  void setSpacing(int spacing);

 private:
  void insert(int first, int last);
  void remove(int first, int last);
  void changed(int first, int last);
  void rebuild();
  void restoreTabOrder(int first, int last);

  QPointer<QAbstractItemModel> model_;
  MakeRow make_;
  ShowRow show_;
  QVBoxLayout* column_;
  std::vector<QWidget*> rows_;
};

}  // namespace zulmo
