/*
 * Keeps one widget per top-level model row in a zero-margin column, with rows_ in the same order
 * as the layout. make_ builds an empty widget and show_ fills it from its index. Inserts and
 * removals touch only their rows, dataChanged refills in place, and moves, resets and layout
 * changes rebuild everything.
 */
#include "gui/kit/row_list_view.h"

#include <QAbstractItemModel>
#include <QVBoxLayout>

namespace zulmo {

RowListView::RowListView(QAbstractItemModel* model, MakeRow make, ShowRow show, QWidget* parent)
    : QWidget(parent),
      model_(model),
      make_(std::move(make)),
      show_(std::move(show)),
      column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  connect(model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& under, int first, int last) {
            // Rows under a valid parent are children of another item, not rows of this flat list,
            // so they are ignored.
            if (!under.isValid()) insert(first, last);
          });
  connect(model, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex& under, int first, int last) {
            if (!under.isValid()) remove(first, last);
          });
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            // Rows past the view's end are skipped by changed().
            changed(topLeft.row(), bottomRight.row());
          });
  connect(model, &QAbstractItemModel::modelReset, this, &RowListView::rebuild);
  connect(model, &QAbstractItemModel::layoutChanged, this, &RowListView::rebuild);
  connect(model, &QAbstractItemModel::rowsMoved, this, &RowListView::rebuild);
  rebuild();
}

QWidget* RowListView::rowWidget(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)]
                                                          : nullptr;
}

void RowListView::setSpacing(int spacing) { column_->setSpacing(spacing); }

void RowListView::insert(int first, int last) {
  for (int row = first; row <= last; ++row) {
    QWidget* widget = make_();
    widget->setParent(this);
    // Going up from first keeps each index valid for both the layout and rows_, which grow one row
    // at a time.
    column_->insertWidget(row, widget);
    rows_.insert(rows_.begin() + row, widget);
    show_(widget, model_->index(row, 0));
  }
  restoreTabOrder(first, last);
}

void RowListView::restoreTabOrder(int first, int last) {
  // New widgets join the end of the window's focus chain: put the rows' focusable widgets back in
  // the order of the rows, from where the first one of an older row stood.
  std::vector<QWidget*> focusable;
  QWidget* older = nullptr;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const bool isNew = static_cast<int>(i) >= first && static_cast<int>(i) <= last;
    auto widgets = rows_[i]->findChildren<QWidget*>();
    widgets.prepend(rows_[i]);
    for (auto* widget : widgets) {
      if ((widget->focusPolicy() & Qt::TabFocus) == 0) continue;
      focusable.push_back(widget);
      // older is the first focusable widget of the first row that existed before. If every row is
      // new, nothing is reordered.
      if (!isNew && older == nullptr) older = widget;
    }
  }
  if (older == nullptr || focusable.empty()) return;
  QWidget* before = older->previousInFocusChain();
  // Walks back past this view's own widgets and anything Tab skips, to reach the widget just
  // before the list. Coming round to older means there is none.
  while (before != older && (isAncestorOf(before) || (before->focusPolicy() & Qt::TabFocus) == 0)) {
    before = before->previousInFocusChain();
  }
  if (before != older) setTabOrder(before, focusable.front());
  for (std::size_t i = 1; i < focusable.size(); ++i) setTabOrder(focusable[i - 1], focusable[i]);
}

void RowListView::remove(int first, int last) {
  // From last down, so erasing a row does not shift the rows still to delete.
  for (int row = last; row >= first; --row) {
    delete rows_[static_cast<std::size_t>(row)];
    rows_.erase(rows_.begin() + row);
  }
}

void RowListView::changed(int first, int last) {
  for (int row = first; row <= last && row < static_cast<int>(rows_.size()); ++row) {
    show_(rows_[static_cast<std::size_t>(row)], model_->index(row, 0));
  }
}

void RowListView::rebuild() {
  remove(0, static_cast<int>(rows_.size()) - 1);
  if (model_ != nullptr && model_->rowCount() > 0) insert(0, model_->rowCount() - 1);
}

}  // namespace zulmo
