/*
 * Tests that KeyedListModel::assign compares the new item list with the old one by key. It must
 * report the difference as row inserts, removes and dataChanged signals, never as a model reset.
 * It also tests that RowListView reuses, rebinds or deletes row widgets to match. ItemModel adds
 * only data() on top of the keyed model, and KeyOfItem supplies the key. The first test spies the
 * signals and holds persistent indexes across a second assign. The view tests count factory calls
 * and walk the focus chain.
 */
#include "gui/kit/keyed_list_model.h"

#include <QLabel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui/kit/row_list_view.h"

namespace zulmo {
namespace {

// Defaulted equality compares both key and text, so model.items() can be checked against a whole
// expected list.
struct Item {
  int key;
  QString text;
  bool operator==(const Item&) const = default;
};
struct KeyOfItem {
  int operator()(const Item& item) const { return item.key; }
};

class ItemModel : public KeyedListModel<Item, KeyOfItem> {
 public:
  // Serves only the display role; any other role, or an invalid index, gives an empty QVariant.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return item(index.row()).text;
  }
};

// Each key becomes an item whose text is the key in decimal, e.g. {1, 2} gives {1,"1"} and
// {2,"2"}.
std::vector<Item> items(std::initializer_list<int> keys) {
  std::vector<Item> list;
  for (int key : keys) list.push_back({key, QString::number(key)});
  return list;
}

// Rows named by the signals' ranges, summed.
int rowsIn(const QSignalSpy& spy) {
  int rows = 0;
  // Arguments 1 and 2 are the first and last affected rows, so a signal for rows 2 to 3 adds 2.
  for (const auto& signal : spy) rows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
  return rows;
}

TEST(KeyedListModelTest, ChangesOnlyTheRowsThatDiffer) {
  auto changedSecond = items({1, 2, 3});
  changedSecond[1].text = "two";
  // Swapping keys 1 and 2 is expected as one removal plus one insertion. A key held twice counts
  // its extra copy as removed.
  const struct {
    const char* what;
    std::vector<Item> before, after;
    int inserted, removed, changed;
  } cases[] = {
      {"the same list", items({1, 2, 3}), items({1, 2, 3}), 0, 0, 0},
      {"a newest entry on top", items({2, 3}), items({1, 2, 3}), 1, 0, 0},
      {"on top, the oldest dropping off", items({2, 3, 4}), items({1, 2, 3}), 1, 1, 0},
      {"one row reading differently", items({1, 2, 3}), changedSecond, 0, 0, 1},
      {"two rows trading places", items({1, 2, 3}), items({2, 1, 3}), 1, 1, 0},
      {"a row gone from the middle", items({1, 2, 3, 4}), items({1, 4}), 0, 2, 0},
      {"all new", items({1, 2}), items({3, 4}), 2, 2, 0},
      {"from empty", {}, items({1, 2}), 2, 0, 0},
      {"to empty", items({1, 2}), {}, 0, 2, 0},
      {"a key held twice", items({1, 1}), items({1}), 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ItemModel model;
    model.assign(c.before);
    std::vector<QPersistentModelIndex> held;
    // Indexes are taken before the second assign; any that stay valid must still reach an item
    // with the same key as before.
    for (int row = 0; row < model.rowCount(); ++row) held.emplace_back(model.index(row));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.assign(c.after);

    EXPECT_EQ(model.items(), c.after);
    EXPECT_EQ(rowsIn(inserted), c.inserted);
    EXPECT_EQ(rowsIn(removed), c.removed);
    EXPECT_EQ(changed.count(), c.changed);
    // A reset would invalidate every held index, so it must never be used even for the all-new or
    // empty cases.
    EXPECT_EQ(reset.count(), 0);
    // Every row that was neither removed nor moved keeps its index, which still finds its item.
    int kept = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (!held[i].isValid()) continue;
      ++kept;
      EXPECT_EQ(model.item(held[i].row()).key, c.before[i].key);
    }
    // E.g. {2,3,4} to {1,2,3}: three indexes held, one row removed, so exactly two must survive.
    EXPECT_EQ(kept, static_cast<int>(c.before.size()) - c.removed);
  }
}

TEST(RowListViewTest, KeepsTheWidgetsOfRowsThatStay) {
  ItemModel model;
  model.assign(items({2, 3, 4}));
  int made = 0;
  // The factory counts every widget made; the binder writes each row's display text into its
  // label.
  RowListView view(
      &model,
      [&made] {
        ++made;
        return new QLabel;
      },
      [](QWidget* row, const QModelIndex& index) {
        static_cast<QLabel*>(row)->setText(index.data().toString());
      });
  const auto texts = [&view] {
    QStringList list;
    for (auto* row : view.rowWidgets()) list << static_cast<QLabel*>(row)->text();
    return list;
  };
  ASSERT_EQ(texts(), (QStringList{"2", "3", "4"}));
  // QPointer copies turn null when their widget is deleted, which shows later which rows kept
  // their widgets.
  const std::vector<QPointer<QWidget>> first(view.rowWidgets().begin(), view.rowWidgets().end());

  // Reassigning an identical list must make no widget and keep all three in place.
  model.assign(items({2, 3, 4}));
  EXPECT_EQ(made, 3);
  EXPECT_EQ(view.rowWidgets(), (std::vector<QWidget*>{first[0], first[1], first[2]}));

  auto next = items({1, 2, 3});
  next[1].text = "two";
  // Key 1 is new, key 2 changes text, key 4 leaves. That means one new widget, key 2's widget
  // rebound to "two", and key 4's widget deleted.
  model.assign(next);
  EXPECT_EQ(made, 4);  // only the new row's
  EXPECT_EQ(texts(), (QStringList{"1", "two", "3"}));
  EXPECT_EQ(view.rowWidget(1), first[0].data());
  EXPECT_EQ(view.rowWidget(2), first[1].data());
  EXPECT_TRUE(first[2].isNull());  // the row that left took its widget along

  model.assign({});
  EXPECT_TRUE(view.rowWidgets().empty());
  EXPECT_EQ(view.rowWidget(0), nullptr);
}

// Rows inserted before and after an existing row must join the focus chain in display order,
// between the buttons above and below the view.
TEST(RowListViewTest, TabVisitsNewRowsWhereTheyShow) {
  ItemModel model;
  model.assign(items({3}));
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* above = new QPushButton("above");
  column->addWidget(above);
  auto* view = new RowListView(
      &model, [] { return new QPushButton; },
      [](QWidget* row, const QModelIndex& index) {
        static_cast<QPushButton*>(row)->setText(index.data().toString());
      });
  column->addWidget(view);
  column->addWidget(new QPushButton("below"));

  model.assign(items({1, 2, 3, 4}));
  QStringList order;
  QWidget* at = above;
  // Goes once round the focus chain from the top button, listing only widgets that take Tab focus;
  // each such widget here is a QPushButton.
  do {
    if ((at->focusPolicy() & Qt::TabFocus) != 0) order << static_cast<QPushButton*>(at)->text();
    at = at->nextInFocusChain();
  } while (at != above);
  EXPECT_EQ(order, (QStringList{"above", "1", "2", "3", "4", "below"}));
}

}  // namespace
}  // namespace zulmo
