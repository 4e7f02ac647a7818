#pragma once
// KeyedListModel: a flat list model over display-ready items, each known by a key (an entry's
// sequence number, an app's name). A refresh hands it the whole new list; it changes only what
// differs, with the model's row signals: rows whose key is gone are removed, new keys are inserted
// where they belong, a row whose key stays but whose content changed gets dataChanged. Rows that
// did not change keep their index, so persistent indexes, selection and the views' row widgets
// survive a refresh.
//
// Item: copyable, with operator==. KeyOf: a callable giving a key with operator== from an item.
// GUI thread only, as every model.

#include <algorithm>
#include <utility>
#include <vector>

#include <QAbstractListModel>

namespace zulmo {

template <typename Item, typename KeyOf>
class KeyedListModel : public QAbstractListModel {
 public:
  explicit KeyedListModel(KeyOf keyOf = {}, QObject* parent = nullptr)
      : QAbstractListModel(parent), keyOf_(std::move(keyOf)) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  const std::vector<Item>& items() const { return items_; }
  const Item& item(int row) const { return items_.at(static_cast<std::size_t>(row)); }

  // Makes the rows equal to `next`.
  void assign(std::vector<Item> next) {
    removeRowsMissingFrom(next);
    for (std::size_t i = 0; i < next.size(); ++i) {
      const int row = static_cast<int>(i);
      if (i < items_.size() && keyOf_(items_[i]) == keyOf_(next[i])) {
        if (!(items_[i] == next[i])) {
          items_[i] = std::move(next[i]);
          emit dataChanged(index(row), index(row));
        }
        continue;
      }
      // A key further down moved up: take it out, then insert it here like a new one.
      const auto later = std::find_if(items_.begin() + row, items_.end(), [&](const Item& item) {
        return keyOf_(item) == keyOf_(next[i]);
      });
      if (later != items_.end()) {
        const int from = static_cast<int>(later - items_.begin());
        beginRemoveRows({}, from, from);
        items_.erase(later);
        endRemoveRows();
      }
      beginInsertRows({}, row, row);
      items_.insert(items_.begin() + row, std::move(next[i]));
      endInsertRows();
    }
    // Left over only when the old list held a key twice.
    if (items_.size() > next.size()) {
      beginRemoveRows({}, static_cast<int>(next.size()), static_cast<int>(items_.size()) - 1);
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(next.size()), items_.end());
      endRemoveRows();
    }
  }

 private:
  void removeRowsMissingFrom(const std::vector<Item>& next) {
    const auto kept = [&](const Item& item) {
      return std::any_of(next.begin(), next.end(),
                         [&](const Item& n) { return keyOf_(n) == keyOf_(item); });
    };
    // From the end, one signal per run of neighbouring rows.
    int last = static_cast<int>(items_.size()) - 1;
    while (last >= 0) {
      if (kept(items_[static_cast<std::size_t>(last)])) {
        --last;
        continue;
      }
      int first = last;
      while (first > 0 && !kept(items_[static_cast<std::size_t>(first - 1)])) --first;
      beginRemoveRows({}, first, last);
      items_.erase(items_.begin() + first, items_.begin() + last + 1);
      endRemoveRows();
      last = first - 1;
    }
  }

  KeyOf keyOf_;
  std::vector<Item> items_;
};

}  // namespace zulmo
